// End to end on the real clock: the plug-in (libwherewit.so in the
// development host) resolves N files in N distinct cells through the real
// http file system against the places service, which this benchmark starts
// (node places-service/src/cli.js, loopback, fresh settings). The plug-in
// paces its requests 500 ms apart, so N cells take at least N x 0.5 s.
//
//   bench_EndToEnd [--cells=N] [--node=PATH] [benchmark flags]
//
// N defaults to 200 (about 100 s). Counters: ratio = wall time from attach
// until the queue is empty / (N x 0.5 s); done and failed file counts.
// Not run in CI.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "devhost/HostContext.h"
#include "devhost/PluginLoader.h"
#include "devhost/mediadb/MediaDatabase.h"
#include "devhost/mediadb/MediaStore.h"
#include "testkit/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int64_t g_cells = 200;
std::string g_node = "node";

std::string ServiceScript() {
  fs::path here = fs::path(__FILE__).parent_path();
  return (here / ".." / "places-service" / "src" / "cli.js").lexically_normal().string();
}

// The places service as a child process; its first stdout line gives the URL.
struct Service {
  pid_t pid = -1;
  std::string url;

  bool Start(const std::string& settings) {
    std::string gen =
        g_node + " " + ServiceScript() + " --generate-settings " + settings + " > /dev/null 2>&1";
    if (std::system(gen.c_str()) != 0) return false;
    int out[2];
    if (pipe(out) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::string script = ServiceScript();
      execlp(g_node.c_str(), g_node.c_str(), script.c_str(), "--settings", settings.c_str(),
             "--port", "0", "--quiet", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    const std::string prefix = "listening ";
    if (line.compare(0, prefix.size(), prefix) != 0) return false;
    url = line.substr(prefix.size());
    return true;
  }
  ~Service() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

void EndToEnd(benchmark::State& state) {
  const int64_t cells = state.range(0);
  const testkit::TempDir temp("wherewit-endtoend");
  const std::string dir = temp.Path();
  Service service;
  if (!service.Start(dir + "/settings.ini")) {
    state.SkipWithError("the places service did not start");
    return;
  }
  double seconds = 0;
  int64_t done = 0, failed = 0;
  int run = 0;
  for (auto _ : state) {
    devhost::HostConfig config;
    config.clock = devhost::ClockKind::kReal;
    config.mediaPath = dir + "/media" + std::to_string(run++);
    config.settingsPath = dir + "/settings.ini";
    config.logSink = [](const std::string&) {};
    ComPtr<devhost::HostContext> host = devhost::HostContext::Create(config);
    host->Registry().SetString("config.CloudManager.ServerMediaURL", service.url);
    auto store = devhost::mediadb::MediaStoreOf(*host);
    store->CreateLibrary(1);
    std::vector<devhost::mediadb::FileRecord> records;
    for (int64_t i = 0; i < cells; ++i) {  // one cell each, around Paris
      devhost::mediadb::FileRecord r;
      r.assetId = i + 1;
      r.lat = 48.80005 + static_cast<double>(i % 100) * 1e-3;
      r.lon = 2.30005 + static_cast<double>(i / 100) * 1e-3;
      r.createDate = 1600000000 + i;
      records.push_back(r);
    }
    store->AddFiles(1, records);
    sqlite3_exec(store->Find(1)->handle(), "UPDATE files SET wherewit_status = 'In_Progress'",
                 nullptr, nullptr, nullptr);
    {
      devhost::PluginLoader loader(*host.Get());
      auto t0 = Clock::now();
      if (QX_FAILED(loader.Start(devhost::DefaultPluginPath()))) {
        state.SkipWithError("plug-in did not start");
        break;
      }
      host->Loop().RunUntilIdle();
      seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      state.SetIterationTime(seconds);
      auto counts = store->CountByStatus(1);
      done = counts["Done"];
      failed = counts["Failed"];
      loader.Shutdown();
    }
    store.reset();
    host->Shutdown();
  }
  if (done + failed != cells) state.SkipWithError("the queue did not drain");
  state.counters["ratio"] = seconds / (static_cast<double>(cells) * 0.5);
  state.counters["done"] = static_cast<double>(done);
  state.counters["failed"] = static_cast<double>(failed);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--cells=", 8) == 0) {
      g_cells = std::atoll(argv[i] + 8);
    } else if (std::strncmp(argv[i], "--node=", 7) == 0) {
      g_node = argv[i] + 7;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (g_cells <= 0) {
    std::fprintf(stderr, "bench_EndToEnd: --cells needs a positive number\n");
    return 2;
  }
  benchmark::RegisterBenchmark("EndToEnd", EndToEnd)
      ->Arg(g_cells)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
