// The start-up pass over a large library: N files left "In_Progress" by an
// earlier run are selected and queued when the plug-in (libwherewit.so in
// the development host, manual clock, file-backed library) is attached.
//
//   StartupScan/N: time of AttachContext, which runs the pass. Counters:
//     queue_bytes_per_request  live plug-in heap bytes after the pass, minus
//                              those of a plug-in attached to an empty
//                              library, divided by N (the devhost's counting
//                              operators see only the plug-in's blocks, so
//                              SQLite's memory and the host's copy of the
//                              result are not in it)
//     queue_blocks_per_request the same in heap blocks
//     peak_rss_mib             the process's peak resident set (everything:
//                              SQLite, the host's result rows, the queue)
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "devhost/Allocation.h"
#include "devhost/HostContext.h"
#include "devhost/PluginLoader.h"
#include "devhost/mediadb/MediaDatabase.h"
#include "devhost/mediadb/MediaStore.h"

namespace {

using Clock = std::chrono::steady_clock;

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

void StartupScan(benchmark::State& state) {
  const int64_t files = state.range(0);
  if (!devhost::alloc::Available()) {
    state.SkipWithError("no counting operators: plug-in bytes cannot be measured");
    return;
  }
  char pattern[] = "/tmp/wherewit-startupscan-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  Attached empty = Run(dir + "/empty", 0);
  Attached full;
  Run(dir + "/full", files);  // fills the library; this first pass warms the file cache
  for (auto _ : state) {
    full = Run(dir + "/full", files);
    state.SetIterationTime(full.seconds);
  }
  std::filesystem::remove_all(dir);
  if (!empty.started || !full.started) {
    state.SkipWithError("plug-in did not start");
    return;
  }
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  const double n = static_cast<double>(files);
  state.counters["queue_bytes_per_request"] =
      static_cast<double>(full.liveBytes - empty.liveBytes) / n;
  state.counters["queue_blocks_per_request"] =
      static_cast<double>(full.liveBlocks - empty.liveBlocks) / n;
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(StartupScan)
    ->Arg(1000000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
