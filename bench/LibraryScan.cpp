// The library scan over one library of the development host's in-memory
// media database: the selection, the per-file status write and the queueing
// of place requests.
//
//   ScanUnusable/N: N files at 0/0, each marked "Failed" (status write only)
//   ScanUsable/N:   N files with coordinates, each marked "In_Progress" and
//                   queued on the requestor (a fresh plug-in per run)
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/CWherewit.h"
#include "devhost/HostContext.h"
#include "devhost/mediadb/MediaDatabase.h"
#include "devhost/mediadb/MediaStore.h"

namespace {

using devhost::mediadb::Clause;
using devhost::mediadb::FileRecord;
using devhost::mediadb::Value;

struct Host {
  ComPtr<devhost::HostContext> context;
  std::shared_ptr<devhost::mediadb::MediaStore> store;

  explicit Host(int64_t files, bool usable) {
    devhost::HostConfig config;
    config.clock = devhost::ClockKind::kManual;
    config.mediaPath = ":memory:";
    config.captureLog = true;
    context = devhost::HostContext::Create(config);
    store = devhost::mediadb::MediaStoreOf(*context);
    store->CreateLibrary(1);
    std::vector<FileRecord> records;
    for (int64_t i = 1; i <= files; ++i) {
      FileRecord r;
      r.assetId = i;
      r.createDate = i;
      r.lat = usable ? 10.0 + static_cast<double>(i) * 1e-3 : 0.0;
      r.lon = usable ? 20.0 + static_cast<double>(i) * 1e-3 : 0.0;
      records.push_back(r);
    }
    store->AddFiles(1, records);
    store->CommitAll();
  }
  ~Host() {
    store.reset();
    context->Shutdown();
  }
  void ClearStatuses() {
    Clause any;
    any.column = "wherewit_status";
    any.code = QXDB_HAS_VALUE;
    store->Find(1)->Update("files", {{"wherewit_status", Value::Null()}}, {any});
    store->CommitAll();
  }
  ComPtr<CWherewit> Attach() {
    ComPtr<CWherewit> plugin = CWherewit::Create();
    plugin->AttachContext(context->Unknown());
    return plugin;
  }
};

void ScanUnusable(benchmark::State& state) {
  Host host(state.range(0), false);
  ComPtr<CWherewit> plugin = host.Attach();
  for (auto _ : state) {
    state.PauseTiming();
    host.ClearStatuses();
    state.ResumeTiming();
    plugin->Scan().ScanLibrary(1, 0);
    host.store->CommitAll();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  plugin.Reset();
}
BENCHMARK(ScanUnusable)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void ScanUsable(benchmark::State& state) {
  Host host(state.range(0), true);
  for (auto _ : state) {
    state.PauseTiming();
    host.ClearStatuses();
    ComPtr<CWherewit> plugin = host.Attach();
    state.ResumeTiming();
    plugin->Scan().ScanLibrary(1, 0);
    host.store->CommitAll();
    state.PauseTiming();
    plugin.Reset();  // closes the requestor and drops its queue
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ScanUsable)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
