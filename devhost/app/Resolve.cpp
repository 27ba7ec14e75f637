// wherewit-host resolve: a person's own photos in one command. Imports the
// PATHs, starts the local places service with keys of its own (or uses
// --server URL --settings FILE), runs the plug-in until idle with the
// progress line, stops the service, prints the summary and the counts,
// writes the report page and, with --export, the sidecars.
//
// - The media directory defaults to $XDG_DATA_HOME/wherewit, else
//   ~/.local/share/wherewit. The service's keys are made once, with the
//   service's own generator, in DIR/.wherewit-host/places-settings.ini
//   (mode 600, in the host's mode-700 directory beside the library files);
//   its log goes to DIR/.wherewit-host/places-service.log.
// - Each step is the command of its own name (import, run, status, report,
//   export) called with the options resolve gives it, so each behaves and
//   reports exactly as it does alone.
// - No service outlives the command: it is stopped after the run, when the
//   run cannot start, at SIGINT or SIGTERM, and the kernel stops it when
//   wherewit-host itself is killed (PlacesService.h). When the service ends
//   during the run, the run stops; files left "In_Progress" or without a
//   status are taken up by the next resolve, as after any run.
// - When the import leaves nothing to resolve (every photo with GPS has a
//   place or failed), no service is started and no request sent.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devhost/app/App.h"
#include "devhost/app/PlaceSource.h"
#include "devhost/app/PlacesService.h"
#include "devhost/app/Run.h"
#include "devhost/mediadb/MediaStore.h"

namespace wherewit_host {
namespace {

struct ResolveOptions {
  std::string media;
  std::vector<std::string> paths;
  const std::string* server = nullptr;
  const std::string* settings = nullptr;
  std::string report;
  bool exportSidecars = false;
  bool quiet = false;
  bool retryFailed = false;
  std::vector<std::string> runExtra;  // options passed on to run as they are
};

// The default media directory under the user's data directory; false when
// neither $XDG_DATA_HOME nor $HOME names an absolute directory.
bool DefaultMediaDirectory(std::string* dir) {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') {
    *dir = std::string(data) + "/wherewit";
    return true;
  }
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') {
    *dir = std::string(home) + "/.local/share/wherewit";
    return true;
  }
  return false;
}

// Calls one of the program's commands with these arguments (after
// "wherewit-host COMMAND").
int Call(int (*command)(int, char**), const char* name, const std::vector<std::string>& rest) {
  std::vector<std::string> args = {"wherewit-host", name};
  args.insert(args.end(), rest.begin(), rest.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = command(static_cast<int>(args.size()), argv.data());
  std::fflush(stdout);
  return status;
}

int ReadOptions(int argc, char** argv, ParsedArgs* args, ResolveOptions* o) {
  OptionSpec spec;
  spec.withValue = {"--media",  "--server",     "--settings",    "--report",     "--locale",
                    "--plugin", "--time-scale", "--debug-level", "--service-dir"};
  spec.flags = {"--export", "--quiet", "--retry-failed"};
  spec.positionalAllowed = true;
  std::string error;
  if (!ParseArgs(argc, argv, 2, spec, args, &error)) {
    Error("resolve: %s (see wherewit-host --help)", error.c_str());
    return kExitUsage;
  }
  if (args->positional.empty()) {
    Error("resolve: name at least one directory or photo to resolve");
    return kExitUsage;
  }
  o->paths = args->positional;
  o->server = args->Value("--server");
  o->settings = args->Value("--settings");
  if ((o->server == nullptr) != (o->settings == nullptr)) {
    Error(
        "resolve: --server URL and --settings FILE go together (a running service and the "
        "settings file it was started with); without both, resolve starts its own");
    return kExitUsage;
  }
  if (o->server && args->Value("--service-dir")) {
    Error("resolve: --service-dir is for the service resolve starts, not with --server");
    return kExitUsage;
  }
  if (const std::string* media = args->Value("--media")) {
    o->media = *media;
  } else if (!DefaultMediaDirectory(&o->media)) {
    Error("resolve: neither HOME nor XDG_DATA_HOME is set; give --media DIR");
    return kExitUsage;
  }
  o->report = args->Value("--report") ? *args->Value("--report") : o->media + "/report.html";
  o->exportSidecars = args->Has("--export");
  o->quiet = args->Has("--quiet");
  o->retryFailed = args->Has("--retry-failed");
  for (const char* name : {"--locale", "--plugin", "--time-scale", "--debug-level"})
    if (const std::string* v = args->Value(name)) o->runExtra.insert(o->runExtra.end(), {name, *v});
  return kExitOk;
}

// The files of every library, counted afresh.
LibraryCounts CountFiles(const std::string& media) {
  devhost::mediadb::MediaStore store(media, LogMediaDbLine);
  store.Load();
  const run::Totals t = run::CountAll(store, false);
  store.Shutdown();
  return t.counts;
}

// Starts the service resolve owns; kExitOk, or the exit code after the message.
int StartOwnService(const ParsedArgs& args, const ResolveOptions& o, PlacesService* service,
                    std::string* settings) {
  const std::string hostDir = o.media + "/.wherewit-host";
  *settings = hostDir + "/places-settings.ini";
  const std::string log = hostDir + "/places-service.log";
  if (!service->CheckInstalled(PlacesService::Directory(args.Value("--service-dir"))) ||
      !service->EnsureKeys(*settings, log))
    return kExitService;
  if (!service->Start(*settings, log, run::StopRequested, o.quiet))
    return run::StopRequested() ? kExitStopped : kExitService;
  if (!o.quiet)
    std::fprintf(stderr, "wherewit-host: places service listening at %s (pid %ld)\n",
                 service->Url().c_str(), static_cast<long>(service->Pid()));
  return kExitOk;
}

// Starts the service (unless --server names one), runs the plug-in until
// idle and stops the service again; the run's exit code. *ran: the run
// started.
int ResolveWithService(const ParsedArgs& args, const ResolveOptions& o, bool* ran) {
  PlacesService service;
  std::string url;
  std::string settings;
  if (o.server) {
    url = *o.server;
    settings = *o.settings;
  } else {
    const int status = StartOwnService(args, o, &service, &settings);
    if (status != kExitOk) return status;
    url = service.Url();
  }
  std::vector<std::string> runArgs = {"--media",    o.media,  "--server",    url,
                                      "--settings", settings, "--until-idle"};
  if (o.quiet) runArgs.emplace_back("--quiet");
  runArgs.insert(runArgs.end(), o.runExtra.begin(), o.runExtra.end());
  std::vector<std::string> full = {"wherewit-host", "run"};
  full.insert(full.end(), runArgs.begin(), runArgs.end());
  std::vector<char*> argv;
  argv.reserve(full.size() + 1);
  for (std::string& a : full) argv.push_back(a.data());
  argv.push_back(nullptr);

  run::Options options;
  int status = run::ParseOptions(static_cast<int>(full.size()), argv.data(), &options);
  if (status != kExitOk) return status;
  const bool own = !o.server;
  options.mustStop = [&service, own] { return own && !service.Running(); };
  *ran = true;
  status = run::RunPrepared(&options);
  std::fflush(stdout);
  if (own && !service.Running()) {
    const std::string how = service.Ended();
    Error(
        "resolve: the places service ended during the run (%s); its log %s/.wherewit-host/"
        "places-service.log:\n%sThe files not resolved yet are taken up by the next resolve.",
        how.c_str(), Printable(o.media).c_str(),
        LogTail(o.media + "/.wherewit-host/places-service.log", 6).c_str());
    if (status == kExitOk) status = kExitService;
  }
  service.Stop();
  return status;
}

}  // namespace

int ResolveCommand(int argc, char** argv) {
  ParsedArgs args;
  ResolveOptions o;
  int status = ReadOptions(argc, argv, &args, &o);
  if (status != kExitOk) return status;
  // Refused before the import: a second run would ask the service for the
  // same files again.
  if (RunIsActive(o.media)) {
    Error("resolve: a wherewit-host run is working on %s; let it end first",
          Printable(o.media).c_str());
    return kExitMedia;
  }

  std::vector<std::string> importArgs = {"--media", o.media};
  if (o.quiet) importArgs.emplace_back("--quiet");
  importArgs.emplace_back("--");
  importArgs.insert(importArgs.end(), o.paths.begin(), o.paths.end());
  const int imported = Call(ImportCommand, "import", importArgs);
  if (imported != kExitOk && imported != kExitPartial) return imported;

  // Held from here to the end, so that no other run starts beside this one.
  run::Options held;
  held.media = o.media;
  held.quiet = o.quiet;
  held.retryFailed = o.retryFailed;
  status = run::PrepareMediaDirectory(held);
  if (status != kExitOk) return status;
  run::InstallStopSignals();

  const LibraryCounts before = CountFiles(o.media);
  int runStatus = kExitOk;
  bool ran = false;
  if (before.waiting + before.inProgress + before.other == 0) {
    if (!o.quiet)
      std::fprintf(stderr,
                   "wherewit-host: nothing new to resolve: every photo with GPS has a place%s; "
                   "no service started\n",
                   before.failed ? " or failed (--retry-failed tries those again)" : "");
    std::printf("%s\n", run::SummaryLine(before, 0, RequestStats()).c_str());
    std::fflush(stdout);
  } else {
    runStatus = ResolveWithService(args, o, &ran);
  }
  // The service is stopped: from here a signal ends the program as it ends
  // status, report or export run on their own.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGINT, &dfl, nullptr);
  ::sigaction(SIGTERM, &dfl, nullptr);
  if (run::StopRequested()) {
    if (ran) Call(StatusCommand, "status", {"--media", o.media, "--counts"});
    Error("resolve: stopped; the next resolve takes up the files not resolved yet");
    return kExitStopped;
  }
  if (!ran && runStatus != kExitOk) return runStatus;
  if (runStatus != kExitOk && runStatus != kExitStalled && runStatus != kExitLeak &&
      runStatus != kExitService)
    return runStatus;
  status = Call(StatusCommand, "status", {"--media", o.media, "--counts"});
  if (runStatus == kExitService) return runStatus;
  if (status == kExitOk)
    status = Call(ReportCommand, "report", {"--media", o.media, "--out", o.report});
  if (status == kExitOk && o.exportSidecars)
    status = Call(ExportCommand, "export",
                  o.quiet ? std::vector<std::string>{"--media", o.media, "--quiet"}
                          : std::vector<std::string>{"--media", o.media});
  if (runStatus != kExitOk) return runStatus;
  if (status != kExitOk) return status;
  return imported;
}

}  // namespace wherewit_host
