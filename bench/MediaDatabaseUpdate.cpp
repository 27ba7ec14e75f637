// Marking 100,000 files "In_Progress" one update at a time, as the library
// scan does: through the host interfaces (condition + value map + Update per
// file, all in the one transaction of the callback) beside raw SQLite running
// the same statement in one transaction. Both run in the same process on the
// same kind of library file; InterfaceVsRaw reports both rates and their
// ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "devhost/HostContext.h"
#include "devhost/mediadb/MediaDatabase.h"
#include "testkit/TempDir.h"

namespace {

constexpr int64_t kFiles = 100000;
constexpr int64_t kLib = 1;

// One host with a library of kFiles files, and a raw connection to a second
// library file of the same content.
struct Setup {
  testkit::TempDir temp{"mediadb-bench"};
  std::string dir = temp.Path();
  ComPtr<devhost::HostContext> host;
  std::shared_ptr<devhost::mediadb::MediaStore> store;
  ComPtr<IQXObjectFactory> factory;
  ComPtr<IQXDBTable> files;
  sqlite3* raw = nullptr;

  Setup() {
    devhost::HostConfig config;
    config.clock = devhost::ClockKind::kManual;
    config.mediaPath = dir;
    host = devhost::HostContext::Create(config);
    store = devhost::mediadb::MediaStoreOf(*host.Get());
    store->CreateLibrary(kLib);
    store->CreateLibrary(kLib + 1);
    std::vector<devhost::mediadb::FileRecord> records;
    for (int64_t i = 0; i < kFiles; ++i)
      records.push_back({i, "/photos/" + std::to_string(i) + ".jpg", 10.0 + i * 1e-5,
                         20.0 - i * 1e-5, 1600000000 + i});
    store->AddFiles(kLib, records);
    store->AddFiles(kLib + 1, records);
    QXQuery(host->Unknown(), factory);
    ComPtr<IQXMediaDatabase> db;
    factory->CreateObject(CLSID_QXMediaDatabase, db.PutVoid());
    db->Initialize(host->Unknown());
    ComPtr<IQXMediaLibrary> lib;
    db->OpenLibrary(kLib, lib.Put());
    lib->GetTable("files", files.Put());
    sqlite3_open(store->LibraryPath(kLib + 1).c_str(), &raw);
    sqlite3_exec(raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                 nullptr);
  }
  ~Setup() {
    sqlite3_close(raw);
    files.Reset();
    factory.Reset();
    store.reset();
    host->Shutdown();
    host.Reset();
  }

  void Reset() {
    store->Find(kLib)->Commit();
    sqlite3_exec(store->Find(kLib)->handle(), "UPDATE files SET wherewit_status = NULL", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(raw, "UPDATE files SET wherewit_status = NULL", nullptr, nullptr, nullptr);
  }

  // What UpdateFileText does for each file, then the callback's commit.
  bool ThroughInterfaces() {
    bool ok = true;
    for (int64_t id = 0; id < kFiles; ++id) {
      ComPtr<IQXDBCondition> cond;
      ComPtr<IQXDBFilter> filter;
      ComPtr<IQXValueMap> map;
      ComPtr<IQXDBValues> values;
      factory->CreateObject(CLSID_QXDBCondition, cond.PutVoid());
      cond.Query(filter);
      factory->CreateObject(CLSID_QXValueMap, map.PutVoid());
      map.Query(values);
      ok &= QX_SUCCEEDED(filter->WhereInt64("asset_id", 0, id)) &&
            QX_SUCCEEDED(values->SetText("wherewit_status", "In_Progress")) &&
            QX_SUCCEEDED(files->Update(values.Get(), filter.Get()));
    }
    store->CommitAll();
    return ok;
  }

  bool Raw() {
    sqlite3_stmt* s = nullptr;
    sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(raw, "UPDATE \"files\" SET \"wherewit_status\" = ? WHERE \"asset_id\" = ?",
                       -1, &s, nullptr);
    bool ok = true;
    for (int64_t id = 0; id < kFiles; ++id) {
      sqlite3_bind_text(s, 1, "In_Progress", -1, SQLITE_STATIC);
      sqlite3_bind_int64(s, 2, id);
      ok &= sqlite3_step(s) == SQLITE_DONE;
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    ok &= sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    return ok;
  }
};

Setup& Shared() {
  static Setup* setup = new Setup();
  return *setup;
}

// The updates one way: through the host's interfaces or raw SQLite.
void BM_Updates(benchmark::State& state, bool (Setup::*way)()) {
  Setup& s = Shared();
  for (auto _ : state) {
    state.PauseTiming();
    s.Reset();
    state.ResumeTiming();
    if (!(s.*way)()) state.SkipWithError("an update failed");
  }
  state.counters["updates/s"] = benchmark::Counter(static_cast<double>(kFiles),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(BM_Updates, Interface, &Setup::ThroughInterfaces)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Updates, Raw, &Setup::Raw)->Unit(benchmark::kMillisecond)->Iterations(3);

// Both, alternately, in each iteration: the rates and interface/raw time.
void BM_InterfaceVsRaw(benchmark::State& state) {
  Setup& s = Shared();
  using Clock = std::chrono::steady_clock;
  double interfaceSec = 0, rawSec = 0;
  for (auto _ : state) {
    s.Reset();
    auto t0 = Clock::now();
    bool ok = s.ThroughInterfaces();
    auto t1 = Clock::now();
    ok &= s.Raw();
    auto t2 = Clock::now();
    if (!ok) state.SkipWithError("an update failed");
    interfaceSec += std::chrono::duration<double>(t1 - t0).count();
    rawSec += std::chrono::duration<double>(t2 - t1).count();
  }
  double n = static_cast<double>(state.iterations()) * kFiles;
  state.counters["interface_updates/s"] = n / interfaceSec;
  state.counters["raw_updates/s"] = n / rawSec;
  state.counters["interface_over_raw"] = interfaceSec / rawSec;
}
BENCHMARK(BM_InterfaceVsRaw)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
