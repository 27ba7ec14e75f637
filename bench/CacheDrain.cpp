// Draining a queue whose every file lies in a cell the place cache already
// knows: the plug-in (loaded from libwherewit.so into the development host,
// manual clock, file-backed library) against raw SQLite doing the same
// lookups and writes, in paired, interleaved slices of one process.
//
//   CacheDrain/N/C: N files "In_Progress" spread over C cached cells. The
//   start-up pass queues them; the loop is then run until idle, each
//   dispatch answering its head request from the cache and chaining the next
//   one at 0 ms.
//
// Each round runs four slices, each on a fresh copy of the library, in an
// order that rotates from round to round:
//   raw      per file the cache SELECT by lat/long, the three UPDATEs by
//            asset_id the status write makes, and one commit (the host's
//            transaction shape without group commit)
//   plugin   the plug-in, one commit per callback (group commit window 0)
//   group    the plug-in with group commit (window 100 ms, at most 1000
//            callbacks; on the manual clock the callback limit decides)
//   rawgroup raw SQLite committing every 1000 files
// Counters (files per second, drain only, min and median over the rounds):
// raw_*, plugin_*, group_*, rawgroup_*; ratio_* = plugin / raw and
// group_vs_raw_* = group / raw per round (paired); scan_s: the start-up pass.
// WHEREWIT_BENCH_ROUNDS sets the number of rounds (default 5);
// WHEREWIT_BENCH_ONLY=plugin (or raw, group, rawgroup) runs that slice alone,
// for a profile of it (the paired counters are then meaningless).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "PairedRounds.h"
#include "devhost/HostContext.h"
#include "devhost/PluginLoader.h"
#include "devhost/mediadb/MediaDatabase.h"
#include "devhost/mediadb/MediaStore.h"
#include "testkit/TempDir.h"

namespace {

namespace fs = std::filesystem;
using devhost::mediadb::MediaStore;
using Clock = std::chrono::steady_clock;

const char* kPlace = "Paris, France";
const char* kPlaceData =
    "{\"city\":\"Paris\",\"country\":\"France\",\"country_code\":\"FR\",\"admin_code\":\"11\","
    "\"population\":2138551,\"distance_km\":0.435,\"lat\":48.85341,\"long\":2.3488}";

// Cell k: coordinates that are exact in binary and at 4 decimal digits, so
// the scan's truncation gives the same doubles as the rows stored here.
double CellLat(int64_t k) {
  return -60.0 + static_cast<double>(k % 1920) / 16.0;
}
double CellLon(int64_t k) {
  return -170.0 + static_cast<double>(k / 1920) / 16.0;
}

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql, error ? error : "?");
    sqlite3_free(error);
    std::abort();
  }
}

// Library `id` in `store`: N files in C cells, all "In_Progress", and one
// valid cache row per cell.
void Fill(MediaStore& store, int64_t id, int64_t files, int64_t cells) {
  store.CreateLibrary(id);
  std::vector<devhost::mediadb::FileRecord> records;
  records.reserve(files);
  for (int64_t i = 1; i <= files; ++i) {
    devhost::mediadb::FileRecord r;
    r.assetId = i;
    r.path = "/photos/" + std::to_string(i) + ".jpg";
    r.lat = CellLat(i % cells);
    r.lon = CellLon(i % cells);
    r.createDate = 1600000000 + i;
    records.push_back(std::move(r));
  }
  store.AddFiles(id, records);
  sqlite3* db = store.Find(id)->handle();
  Exec(db, "BEGIN");
  Exec(db, "UPDATE files SET wherewit_status = 'In_Progress'");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO place_cache (lat, long, place, place_data, expiration) "
                     "VALUES (?, ?, ?, ?, ?)",
                     -1, &insert, nullptr);
  for (int64_t k = 0; k < cells; ++k) {
    sqlite3_bind_double(insert, 1, CellLat(k));
    sqlite3_bind_double(insert, 2, CellLon(k));
    sqlite3_bind_text(insert, 3, kPlace, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, kPlaceData, -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert, 5, 4102444800000LL);  // 2100
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
}

// The same lookups and writes, file by file in the plug-in's order, with a
// commit every `group` files (1: one transaction per file).
double RawDrain(sqlite3* db, int64_t group) {
  struct Item {
    int64_t asset;
    double lat, lon;
  };
  std::vector<Item> items;
  sqlite3_stmt* sel = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT asset_id, lat, long FROM files WHERE wherewit_status = 'In_Progress' "
                     "ORDER BY create_date DESC",
                     -1, &sel, nullptr);
  while (sqlite3_step(sel) == SQLITE_ROW) {
    items.push_back({sqlite3_column_int64(sel, 0), sqlite3_column_double(sel, 1),
                     sqlite3_column_double(sel, 2)});
  }
  sqlite3_finalize(sel);

  sqlite3_stmt* lookup = nullptr;
  sqlite3_stmt* setPlace = nullptr;
  sqlite3_stmt* setData = nullptr;
  sqlite3_stmt* setStatus = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT expiration, place, place_data FROM place_cache "
                     "WHERE lat = ? AND long = ? LIMIT 1",
                     -1, &lookup, nullptr);
  sqlite3_prepare_v2(db, "UPDATE files SET place = ? WHERE asset_id = ?", -1, &setPlace, nullptr);
  sqlite3_prepare_v2(db, "UPDATE files SET place_data = ? WHERE asset_id = ?", -1, &setData,
                     nullptr);
  sqlite3_prepare_v2(db, "UPDATE files SET wherewit_status = ? WHERE asset_id = ?", -1, &setStatus,
                     nullptr);
  auto start = Clock::now();
  int64_t inGroup = 0;
  for (const Item& item : items) {
    if (inGroup == 0) Exec(db, "BEGIN IMMEDIATE");
    sqlite3_bind_double(lookup, 1, item.lat);
    sqlite3_bind_double(lookup, 2, item.lon);
    if (sqlite3_step(lookup) != SQLITE_ROW) std::abort();
    std::string place = reinterpret_cast<const char*>(sqlite3_column_text(lookup, 1));
    std::string data = reinterpret_cast<const char*>(sqlite3_column_text(lookup, 2));
    sqlite3_reset(lookup);
    sqlite3_bind_text(setPlace, 1, place.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(setPlace, 2, item.asset);
    sqlite3_step(setPlace);
    sqlite3_reset(setPlace);
    sqlite3_bind_text(setData, 1, data.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(setData, 2, item.asset);
    sqlite3_step(setData);
    sqlite3_reset(setData);
    sqlite3_bind_text(setStatus, 1, "Done", -1, SQLITE_STATIC);
    sqlite3_bind_int64(setStatus, 2, item.asset);
    sqlite3_step(setStatus);
    sqlite3_reset(setStatus);
    if (++inGroup == group) {
      Exec(db, "COMMIT");
      inGroup = 0;
    }
  }
  if (inGroup) Exec(db, "COMMIT");
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sqlite3_finalize(lookup);
  sqlite3_finalize(setPlace);
  sqlite3_finalize(setData);
  sqlite3_finalize(setStatus);
  return static_cast<double>(items.size()) / seconds;
}

struct PluginSlice {
  double rate = 0;
  double scanSeconds = 0;
  bool ok = false;
};

PluginSlice PluginDrain(const std::string& dir, int64_t files, int64_t cells, uint64_t windowMs,
                        uint32_t maxCallbacks) {
  PluginSlice out;
  devhost::HostConfig config;
  config.clock = devhost::ClockKind::kManual;
  config.mediaPath = dir;
  config.logSink = [](const std::string&) {};
  config.commitWindowMs = windowMs;
  config.commitMaxCallbacks = maxCallbacks;
  ComPtr<devhost::HostContext> host = devhost::HostContext::Create(config);
  auto store = devhost::mediadb::MediaStoreOf(*host);
  Fill(*store, 1, files, cells);
  {
    devhost::PluginLoader loader(*host.Get());
    auto t0 = Clock::now();
    if (QX_SUCCEEDED(loader.Start(devhost::DefaultPluginPath()))) {
      auto t1 = Clock::now();
      host->Loop().RunUntilIdle();
      store->CommitAll();  // what a group still holds belongs to the drain
      auto t2 = Clock::now();
      out.scanSeconds = std::chrono::duration<double>(t1 - t0).count();
      out.rate = static_cast<double>(files) / std::chrono::duration<double>(t2 - t1).count();
      out.ok = store->CountByStatus(1)["Done"] == files;
    }
    loader.Shutdown();
  }
  store.reset();
  host->Shutdown();
  return out;
}

double RawSlice(const std::string& dir, int64_t files, int64_t cells, int64_t group) {
  MediaStore raw(dir);
  raw.Load();
  Fill(raw, 1, files, cells);
  const double rate = RawDrain(raw.Find(1)->handle(), group);
  raw.Shutdown();
  return rate;
}

void CacheDrain(benchmark::State& state) {
  const int64_t files = state.range(0);
  const int64_t cells = state.range(1);
  const testkit::TempDir temp("wherewit-cachedrain");
  const std::string dir = temp.Path();
  const char* kSlices[] = {"raw", "plugin", "group", "rawgroup"};
  std::map<std::string, std::vector<double>> rates;
  std::vector<double> ratio, groupVsRaw, scan;
  bool ok = true;
  for (auto _ : state) {
    for (int round = 0; round < bench::Rounds(); ++round) {
      std::map<std::string, double> r;
      for (int k = 0; k < 4; ++k) {
        const std::string slice = kSlices[(k + round) % 4];
        const char* only = bench::OnlySlice();
        if (only && slice != only) {
          r[slice] = 1;
          continue;
        }
        const std::string sliceDir = dir + "/" + slice + std::to_string(round);
        if (slice == "raw") {
          r[slice] = RawSlice(sliceDir, files, cells, 1);
        } else if (slice == "rawgroup") {
          r[slice] = RawSlice(sliceDir, files, cells, 1000);
        } else {
          PluginSlice p = slice == "plugin" ? PluginDrain(sliceDir, files, cells, 0, 0)
                                            : PluginDrain(sliceDir, files, cells, 100, 1000);
          ok = ok && p.ok;
          r[slice] = p.rate;
          scan.push_back(p.scanSeconds);
        }
        fs::remove_all(sliceDir);
      }
      for (const char* slice : kSlices) rates[slice].push_back(r[slice]);
      ratio.push_back(r["plugin"] / r["raw"]);
      groupVsRaw.push_back(r["group"] / r["raw"]);
    }
  }
  if (!ok) state.SkipWithError("not every file ended Done");
  for (const char* slice : kSlices) bench::ReportMinAndMedian(state, slice, rates[slice]);
  bench::ReportMinAndMedian(state, "ratio", ratio);
  bench::ReportMinAndMedian(state, "group_vs_raw", groupVsRaw);
  state.counters["scan_s"] = bench::Median(scan);
}
BENCHMARK(CacheDrain)
    ->Args({100000, 1000})
    ->Args({10000, 100})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
