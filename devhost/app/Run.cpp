// wherewit-host run: loads the plug-in into the development host, attaches
// it and drives the host's loop until a signal (or, with --until-idle, until
// no file is "In_Progress" and nothing is pending), showing progress, and
// ends with a summary. The steps are below in the order RunCommand takes
// them; their pieces are declared in Run.h.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "devhost/HostContext.h"
#include "devhost/PluginLoader.h"
#include "devhost/app/App.h"
#include "devhost/app/Run.h"
#include "devhost/mediadb/MediaDatabase.h"

namespace wherewit_host {
namespace {

using run::Options;

// What the plug-in's run left for the summary.
struct Outcome {
  int status = kExitOk;
  uint64_t started = 0;
  int64_t cacheHits = 0;
  bool stalled = false;
  bool mustStop = false;  // options.mustStop ended the loop
};

int CheckPluginFile(const Options& o) {
  if (::access(o.plugin.c_str(), R_OK) == 0) return kExitOk;
  Error("run: plug-in %s: %s (build the wherewit target, or give --plugin PATH)",
        Printable(o.plugin).c_str(), std::strerror(errno));
  return kExitPlugin;
}

// The host with the properties of the command line and the --config file,
// and its media database's store (null, after the message, when it has none).
std::shared_ptr<devhost::mediadb::MediaStore> OpenHost(Options& o,
                                                       ComPtr<devhost::HostContext>* host) {
  // The host's own lines ("devhost: ...") must not stick to the progress line.
  o.config.logSink = [](const std::string& line) { ErrorLine(line); };
  *host = devhost::HostContext::Create(o.config);
  devhost::PropertyRegistry& registry = (*host)->Registry();
  run::ApplyConfig(registry, o.entries, o.overridden, false);
  registry.SetString(run::kServerUrlProperty, o.serverUrl);
  if (o.debugLevel) registry.SetInteger(run::kDebugLevelProperty, *o.debugLevel);

  std::shared_ptr<devhost::mediadb::MediaStore> store = devhost::mediadb::MediaStoreOf(**host);
  if (!store) {
    Error("run: the host has no media database");
    return nullptr;
  }
  const std::vector<int64_t> leftOut = LibrariesLeftOut(o.media, store->LibraryIds());
  if (!leftOut.empty())
    Warn("library %lld in %s cannot be opened and is left out (the mediadb line above says why)%s",
         static_cast<long long>(leftOut.front()), Printable(o.media).c_str(),
         leftOut.size() > 1 ? ", and others" : "");
  else if (store->LibraryIds().empty() && !o.quiet)
    Warn("%s holds no library yet; %s (wherewit-host import --media %s PHOTOS...)",
         Printable(o.media).c_str(), o.untilIdle ? "nothing to resolve" : "waiting for one",
         Printable(o.media).c_str());
  return store;
}

// Loads and attaches the plug-in, runs the loop while it works and releases
// it again, with the leak report.
Outcome RunPlugin(const Options& o, devhost::HostContext& host,
                  std::shared_ptr<devhost::mediadb::MediaStore> store) {
  devhost::EventLoop& loop = host.Loop();
  run::InstallSignals(loop);
  Outcome outcome;
  outcome.started = MonotonicMs();
  devhost::PluginLoader loader(host);
  run::CacheHitCounter hits(store);
  int hook = loop.AddAfterCallbackHook([&hits] { hits.AfterDelivery(); });
  std::string error;
  HRESULT hr = loader.Start(o.plugin, &error);
  hits.AfterDelivery();  // what AttachContext's start-up pass did
  if (QX_FAILED(hr)) {
    const uint32_t code = static_cast<uint32_t>(hr);
    std::string name = ResultName(code);
    Error("run: the plug-in %s failed to start: 0x%08X%s%s: %s%s%s", Printable(o.plugin).c_str(),
          code, name.empty() ? "" : " ", name.c_str(), ResultMeaning(code).c_str(),
          error.empty() ? "" : "; ", Printable(error).c_str());
    outcome.status = kExitPlugin;
  } else {
    if (!o.quiet)
      std::fprintf(stderr, "wherewit-host: plug-in attached; resolving places in %s%s\n",
                   Printable(o.media).c_str(), o.untilIdle ? " until idle" : " (Ctrl-C stops)");
    const run::LoopEnd end = run::RunLoop(o, host, *store, hits);
    outcome.stalled = end == run::LoopEnd::kStalled;
    outcome.mustStop = end == run::LoopEnd::kMustStop;
  }
  hits.AfterDelivery();
  outcome.cacheHits = hits.Hits();
  loop.RemoveAfterCallbackHook(hook);
  if (run::StopRequested() && !o.quiet)
    std::fprintf(stderr,
                 "wherewit-host: stopping: releasing the plug-in (files still "
                 "\"In_Progress\" are taken up again at the next start)\n");
  store.reset();
  devhost::LeakReport report = loader.Shutdown();
  if (!report.Clean()) {
    std::fputs(report.Text().c_str(), stderr);
    if (outcome.status == kExitOk) outcome.status = kExitLeak;
  }
  return outcome;
}

// The closing line on standard error and the summary line on standard
// output, counted afresh from the library files; the exit code.
int PrintSummary(const Options& o, const Outcome& outcome) {
  devhost::mediadb::MediaStore after(o.media);
  after.Load();
  run::Totals t = run::CountAll(after, false);
  after.Shutdown();
  const RequestStats requests = CurrentRequestStats();
  if (!o.quiet) {
    std::fprintf(stderr,
                 "wherewit-host: %s after %.1f s: %lld of %lld files with GPS have a place, "
                 "%lld failed, %lld in progress; %llu service requests, %lld cache hits\n",
                 outcome.stalled                              ? "stalled"
                 : (run::StopRequested() || outcome.mustStop) ? "stopped"
                                                              : "finished",
                 static_cast<double>(MonotonicMs() - outcome.started) / 1000.0,
                 static_cast<long long>(t.counts.done),
                 static_cast<long long>(t.counts.total - t.counts.noGps),
                 static_cast<long long>(t.counts.failed),
                 static_cast<long long>(t.counts.inProgress),
                 static_cast<unsigned long long>(requests.opened),
                 static_cast<long long>(outcome.cacheHits));
  }
  if (outcome.stalled)
    Error(
        "run: the host is idle but %lld files stay \"In_Progress\" (the plug-in holds no "
        "work for them); they are taken up again at the next start",
        static_cast<long long>(t.counts.inProgress));
  std::printf("%s\n", run::SummaryLine(t.counts, outcome.cacheHits, requests).c_str());
  std::fflush(stdout);
  if (outcome.stalled && outcome.status == kExitOk) return kExitStalled;
  if (outcome.mustStop && outcome.status == kExitOk) return kExitService;
  return outcome.status;
}

}  // namespace

namespace run {

int RunPrepared(Options* options) {
  int status = CheckPluginFile(*options);
  if (status == kExitOk) status = run::WriteLocaleRegistry(options);
  if (status != kExitOk) return status;
  run::CheckServerUrl(options->serverUrl);

  ComPtr<devhost::HostContext> host;
  std::shared_ptr<devhost::mediadb::MediaStore> store = OpenHost(*options, &host);
  if (!store) return kExitPartial;
  const Outcome outcome = RunPlugin(*options, *host.Get(), std::move(store));
  run::RemoveSignalTarget();
  host->Shutdown();
  host.Reset();
  if (outcome.status == kExitPlugin) return outcome.status;
  return PrintSummary(*options, outcome);
}

}  // namespace run

int RunCommand(int argc, char** argv) {
  Options options;
  int status = run::ParseOptions(argc, argv, &options);
  if (status == kExitOk) status = run::PrepareMediaDirectory(options);
  if (status != kExitOk) return status;
  return run::RunPrepared(&options);
}

}  // namespace wherewit_host
