// The start-up pass over a large library: N files left "In_Progress" by an
// earlier run are selected and queued when the plug-in (libwherewit.so in
// the development host, manual clock, file-backed library) is attached,
// against raw SQLite doing the same select and per-file update on the same
// library file, in paired, interleaved slices of one process.
//
//   StartupScan/N: each round times the plug-in's pass and its commit
//   (AttachContext, then the commit the loop makes after it) and the raw
//   pass (BEGIN IMMEDIATE; the scan's SELECT over file_info, newest first;
//   per row UPDATE files SET wherewit_status = 'In_Progress' WHERE
//   asset_id = ?; COMMIT), in an order that alternates between rounds.
//   Counters:
//     plugin_s_min/median, raw_s_min/median, ratio_min/median (plug-in /
//                              raw per round, paired)
//     queue_bytes_per_request  live plug-in heap bytes after the pass, minus
//                              those of a plug-in attached to an empty
//                              library, divided by N (the devhost's counting
//                              operators see only the plug-in's blocks, so
//                              SQLite's memory and the host's are not in it)
//     queue_blocks_per_request the same in heap blocks
//     peak_rss_mib             the process's peak resident set (everything:
//                              SQLite, the host, the queue); run one size per
//                              process (--benchmark_filter) for its own figure
// WHEREWIT_BENCH_ROUNDS sets the number of rounds (default 5);
// WHEREWIT_BENCH_ONLY=plugin (or raw) runs that slice alone, for a profile.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PairedRounds.h"
#include "devhost/Allocation.h"
#include "devhost/HostContext.h"
#include "devhost/PluginLoader.h"
#include "devhost/mediadb/MediaDatabase.h"
#include "devhost/mediadb/MediaStore.h"
#include "testkit/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using devhost::mediadb::MediaStore;

struct Attached {
  double seconds = 0;
  uint64_t liveBytes = 0;
  uint64_t liveBlocks = 0;
  bool started = false;
};

// A host on `dir` with library 1 holding `files` files "In_Progress"; the
// plug-in is attached and measured before it is shut down again.
Attached Run(const std::string& dir, int64_t files) {
  Attached out;
  devhost::HostConfig config;
  config.clock = devhost::ClockKind::kManual;
  config.mediaPath = dir;
  config.logSink = [](const std::string&) {};
  ComPtr<devhost::HostContext> host = devhost::HostContext::Create(config);
  auto store = devhost::mediadb::MediaStoreOf(*host);
  if (!store->Find(1)) {
    store->CreateLibrary(1);
    const int64_t chunk = 100000;
    for (int64_t first = 1; first <= files; first += chunk) {
      std::vector<devhost::mediadb::FileRecord> records;
      for (int64_t i = first; i < first + chunk && i <= files; ++i) {
        devhost::mediadb::FileRecord r;
        r.assetId = i;
        r.path = "/photos/" + std::to_string(i) + ".jpg";
        r.lat = -60.0 + static_cast<double>(i % 100000) * 1e-3;
        r.lon = -170.0 + static_cast<double>(i / 100000) * 1e-2;
        r.createDate = 1600000000 + i;
        records.push_back(std::move(r));
      }
      store->AddFiles(1, records);
    }
    sqlite3_exec(store->Find(1)->handle(), "UPDATE files SET wherewit_status = 'In_Progress'",
                 nullptr, nullptr, nullptr);
  }
  {
    devhost::PluginLoader loader(*host.Get());
    auto t0 = Clock::now();
    out.started = QX_SUCCEEDED(loader.Start(devhost::DefaultPluginPath()));
    store->CallbackEnded();  // the commit the loop makes once attaching returns
    out.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    devhost::alloc::Stats stats = devhost::alloc::PluginStats();
    out.liveBytes = stats.liveBytes;
    out.liveBlocks = stats.liveBlocks;
    loader.Shutdown();
  }
  store.reset();
  host->Shutdown();
  return out;
}

// The same work in raw SQLite on its own connection (the host's pragmas:
// WAL, synchronous=NORMAL), stepping the select while it updates, as a
// program written against SQLite directly would.
double RawPass(const std::string& dir) {
  MediaStore raw(dir);
  raw.Load();
  sqlite3* db = raw.Find(1)->handle();
  sqlite3_stmt* sel = nullptr;
  sqlite3_stmt* upd = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT * FROM file_info WHERE lat IS NOT NULL AND lat <> '' AND long IS NOT "
                     "NULL AND long <> '' AND ifnull(place, '') = '' AND "
                     "nullif(wherewit_status, '') <> ? ORDER BY create_date DESC",
                     -1, &sel, nullptr);
  sqlite3_prepare_v2(db, "UPDATE files SET wherewit_status = ? WHERE asset_id = ?", -1, &upd,
                     nullptr);
  auto t0 = Clock::now();
  sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  sqlite3_bind_text(sel, 1, "Failed", -1, SQLITE_STATIC);
  int64_t rows = 0;
  while (sqlite3_step(sel) == SQLITE_ROW) {
    sqlite3_bind_text(upd, 1, "In_Progress", -1, SQLITE_STATIC);
    sqlite3_bind_int64(upd, 2, sqlite3_column_int64(sel, 0));
    if (sqlite3_step(upd) != SQLITE_DONE) std::abort();
    sqlite3_reset(upd);
    ++rows;
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  sqlite3_finalize(sel);
  sqlite3_finalize(upd);
  raw.Shutdown();
  return rows > 0 ? seconds : -1;
}

void StartupScan(benchmark::State& state) {
  const int64_t files = state.range(0);
  if (!devhost::alloc::Available()) {
    state.SkipWithError("no counting operators: plug-in bytes cannot be measured");
    return;
  }
  const testkit::TempDir temp("wherewit-startupscan");
  const std::string dir = temp.Path();
  Attached empty = Run(dir + "/empty", 0);
  Attached full;
  // The library is filled in a child process, so that the filling's memory
  // is not in this process's peak; the child's pass also warms the file
  // cache.
  const pid_t child = fork();
  if (child == 0) {
    Run(dir + "/full", files);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::vector<double> plugin, raw, ratio;
  bool rawOk = true;
  for (auto _ : state) {
    for (int round = 0; round < bench::Rounds(); ++round) {
      double p = 0, r = 0;
      const char* only = bench::OnlySlice();
      for (int k = 0; k < 2; ++k) {
        const bool pluginSlice = (k + round) % 2 == 0;
        if (only && std::string(only) != (pluginSlice ? "plugin" : "raw")) {
          (pluginSlice ? p : r) = 1;
          continue;
        }
        if (pluginSlice) {
          full = Run(dir + "/full", files);
          p = full.seconds;
        } else {
          r = RawPass(dir + "/full");
          rawOk = rawOk && r > 0;
        }
      }
      plugin.push_back(p);
      raw.push_back(r);
      ratio.push_back(r > 0 ? p / r : 0);
    }
    state.SetIterationTime(bench::Median(plugin));
  }
  if (!empty.started || !full.started || !rawOk) {
    state.SkipWithError("plug-in did not start, or the raw pass found nothing");
    return;
  }
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  const double n = static_cast<double>(files);
  bench::ReportMinAndMedian(state, "plugin_s", plugin);
  bench::ReportMinAndMedian(state, "raw_s", raw);
  bench::ReportMinAndMedian(state, "ratio", ratio);
  state.counters["queue_bytes_per_request"] =
      static_cast<double>(full.liveBytes - empty.liveBytes) / n;
  state.counters["queue_blocks_per_request"] =
      static_cast<double>(full.liveBlocks - empty.liveBlocks) / n;
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.SetItemsProcessed(files);
}
BENCHMARK(StartupScan)
    ->Arg(1000000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
