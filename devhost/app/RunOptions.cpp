// wherewit-host run: its command line, the files the command line names
// (--config, --settings, --registry) and the server URL, all checked before
// anything is started.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "devhost/PluginLoader.h"
#include "devhost/app/Run.h"

namespace wherewit_host {
namespace run {

// Turns the command line of "run" into a filled Options, and refuses bad input with an exit code
// before the plug-in is started. ParseOptions drives the steps in a fixed order, and the first one
// that does not return kExitOk ends the chain. The order matters because each step reads what an
// earlier one stored: ReadNamedFiles needs the config path from ReadOptionValues, and
// ChooseServerUrl searches the entries parsed from that file. The last step only warns, so it
// cannot change the exit code.
const char kServerUrlProperty[] = "config.CloudManager.ServerMediaURL";
const char kDebugLevelProperty[] = "config.DebugLevel";

namespace {

// Group commit defaults of run (--commit-window, --commit-callbacks).
constexpr uint32_t kDefaultCommitWindowMs = 100;
constexpr uint32_t kDefaultCommitCallbacks = 1000;
// Largest window --commit-window accepts, inclusive: 1000 passes, 1001 is a usage error. Raising
// it eats into the 2 s that other writers wait for the lock.
constexpr uint32_t kMaxCommitWindowMs = 1000;

// The options and their values.
int ReadOptionValues(const ParsedArgs& args, Options* o) {
  const std::string* media = args.Value("--media");
  if (!media) {
    Error("run: --media PATH is required");
    return kExitUsage;
  }
  o->media = *media;
  o->untilIdle = args.Has("--until-idle");
  o->quiet = args.Has("--quiet");
  o->retryFailed = args.Has("--retry-failed");

  devhost::HostConfig& config = o->config;
  config.mediaPath = *media;
  if (const std::string* v = args.Value("--time-scale")) {
    // Written as !(x > 0) rather than x <= 0 so that a NaN is refused too: every comparison with
    // NaN is false.
    if (!ParseDouble(*v, &config.timeScale) || !(config.timeScale > 0)) {
      Error("run: --time-scale needs a positive number (0.01 runs every delay 100 times faster)");
      return kExitUsage;
    }
  }
  // Group commit: a crash loses at most the last window's writes, and the
  // files they concern are taken up again at the next start. The window
  // stays well below the 2 s other writers (an import) wait for the lock.
  config.commitWindowMs = kDefaultCommitWindowMs;
  // Both defaults are stored before the options are looked at, so an option that is not given
  // leaves 100 ms and 1000 callbacks in force.
  config.commitMaxCallbacks = kDefaultCommitCallbacks;
  if (const std::string* v = args.Value("--commit-window")) {
    uint32_t ms = 0;
    // Zero is a valid window here, meaning a commit per callback, whereas --commit-callbacks below
    // refuses zero.
    if (!ParseUnsigned(*v, &ms) || ms > kMaxCommitWindowMs) {
      Error("run: --commit-window needs milliseconds from 0 (a commit per callback) to %u",
            kMaxCommitWindowMs);
      return kExitUsage;
    }
    config.commitWindowMs = ms;
  }
  if (const std::string* v = args.Value("--commit-callbacks")) {
    uint32_t n = 0;
    if (!ParseUnsigned(*v, &n) || n == 0) {
      Error("run: --commit-callbacks needs a positive number of callbacks");
      return kExitUsage;
    }
    config.commitMaxCallbacks = n;
  }
  if (const std::string* v = args.Value("--debug-level")) {
    uint32_t level = 0;
    if (!ParseUnsigned(*v, &level)) {
      Error("run: --debug-level needs a number (decimal or 0x hex), e.g. 1");
      return kExitUsage;
    }
    o->debugLevel = level;
  }
  const std::string* locale = args.Value("--locale");
  if (locale && !ValidLocale(*locale)) {
    Error("run: --locale needs a language tag such as fr-FR (letters, digits, '-', '_')");
    return kExitUsage;
  }
  // Both options end in the same field, config.registryFile: --registry stores its path there, and
  // WriteLocaleRegistry stores the path of the file it generates for --locale. With both given,
  // one would silently replace the other.
  if (locale && args.Value("--registry")) {
    Error("run: give --locale or --registry, not both");
    return kExitUsage;
  }
  if (locale) o->locale = *locale;
  const std::string* configFile = args.Value("--config");
  if (const std::string* p = args.Value("--properties")) {
    // Giving both names is refused even when they carry the same path, so there is no rule about
    // which one wins.
    if (configFile) {
      Error("run: --properties is another name for --config; give one");
      return kExitUsage;
    }
    configFile = p;
  }
  if (configFile) o->configFile = *configFile;
  // The default is set first and replaced only when --plugin is given. WarnWithoutSigningKeys
  // later looks for wherewit.ini in the directory of whichever path is left here.
  o->plugin = devhost::DefaultPluginPath();
  if (const std::string* p = args.Value("--plugin")) o->plugin = *p;
  return kExitOk;
}

// The files named on the command line.
int ReadNamedFiles(const ParsedArgs& args, Options* o) {
  if (o->configFile) {
    std::string text;
    std::string error;
    // The stamp is taken before the text is read. RunLoop hands it to ConfigWatch, so an edit that
    // lands between the two steps must not be recorded as already read, which taking the stamp
    // afterwards would do.
    o->configStamp = StampOf(*o->configFile);
    if (!ReadWholeFile(*o->configFile, &text, &error) ||
        !ParseConfigText(text, &o->entries, &error)) {
      Error("run: --config %s", error.c_str());
      return kExitInputFile;
    }
  }
  if (const std::string* s = args.Value("--settings")) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is accepted, while a directory or a
    // pipe is refused even if it is readable.
    if (::stat(s->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(s->c_str(), R_OK) != 0) {
      Error(
          "run: --settings %s is not a readable file (make one with: node "
          "places-service/src/cli.js --generate-settings FILE)",
          Printable(*s).c_str());
      return kExitInputFile;
    }
    // The mask 066 covers the read and write bits of group and others. Mode 0640 gives 040 and is
    // refused; 0600 gives 0 and passes, as does 0711, because execute bits are not in the mask.
    if (st.st_mode & 066) {
      Error(
          "run: --settings %s may be read or written by others; the plug-in refuses it "
          "(chmod 600 %s)",
          Printable(*s).c_str(), Printable(*s).c_str());
      return kExitInputFile;
    }
    o->config.settingsPath = *s;
  }
  if (const std::string* r = args.Value("--registry")) {
    if (::access(r->c_str(), R_OK) != 0) {
      Error("run: --registry %s cannot be read: %s", Printable(*r).c_str(), std::strerror(errno));
      return kExitInputFile;
    }
    o->config.registryFile = *r;
  }
  return kExitOk;
}

// The server URL: --server, else the --config file.
int ChooseServerUrl(const ParsedArgs& args, Options* o) {
  // Remembered because it decides the exit code and wording below: a bad URL is a usage error when
  // typed as --server, but an input file error when it came from --config.
  const bool fromCommandLine = args.Value("--server") != nullptr;
  if (const std::string* s = args.Value("--server")) {
    o->serverUrl = *s;
    // RunLoop passes this list of overridden names to ConfigWatch, so a property set on the
    // command line has to be recorded here.
    o->overridden.push_back(kServerUrlProperty);
  } else {
    // There is no break, so when the file names the property more than once, the last text entry
    // wins. Integer entries are skipped.
    for (const ConfigEntry& e : o->entries)
      if (e.name == kServerUrlProperty && !e.isInteger) o->serverUrl = e.text;
  }
  if (o->debugLevel) o->overridden.push_back(kDebugLevelProperty);
  const std::string& serverUrl = o->serverUrl;
  // Catches both a missing URL and an empty --server value. It has to come before the slash test,
  // since back() on an empty string is undefined.
  if (serverUrl.empty()) {
    Error(
        "run: no server: give --server URL (e.g. --server http://127.0.0.1:8090/) or set "
        "%s in the --config file",
        kServerUrlProperty);
    return kExitNoServer;
  }
  // Without the slash every request goes to a wrong URL and each file it was
  // for ends "Failed", which no later run takes up again by itself.
  if (serverUrl.back() != '/') {
    // The path is appended without a separator, so a URL ending in ":8090" would become
    // ":8090v1/system/places".
    Error(
        "run: server URL \"%s\" must end with \"/\": the plug-in appends "
        "\"v1/system/places\" to it as it is; %s %s/%s",
        Printable(serverUrl).c_str(), fromCommandLine ? "give --server" : "write",
        Printable(serverUrl).c_str(), fromCommandLine ? "" : " in the --config file");
    return fromCommandLine ? kExitUsage : kExitInputFile;
  }
  UrlParts parts;
  // SplitUrl lowercases the scheme, so "HTTPS" passes. Text it cannot split is not refused here;
  // CheckServerUrl merely warns about such a URL.
  if (SplitUrl(serverUrl, &parts) && parts.scheme != "http" && parts.scheme != "https") {
    Error("run: server URL \"%s\": this host has file systems only for http:// and https://",
          Printable(serverUrl).c_str());
    return fromCommandLine ? kExitUsage : kExitInputFile;
  }
  return kExitOk;
}

// Without signing keys the plug-in sends nothing; said before it starts.
void WarnWithoutSigningKeys(const ParsedArgs& args, const Options& o) {
  const char* fromEnvironment = std::getenv("WHEREWIT_SETTINGS");
  // An environment variable that is set but empty counts as not set.
  if (args.Value("--settings") || (fromEnvironment && *fromEnvironment)) return;
  std::filesystem::path beside = std::filesystem::path(o.plugin).parent_path() / "wherewit.ini";
  if (::access(beside.c_str(), R_OK) != 0)
    Warn(
        "no --settings, no WHEREWIT_SETTINGS and no %s: the plug-in has no signing keys "
        "and sends no requests; files stay \"In_Progress\" (give --settings FILE, the file the "
        "places service was started with)",
        Printable(beside.string()).c_str());
}

}  // namespace

int ParseOptions(int argc, char** argv, Options* options) {
  OptionSpec spec;
  spec.withValue = {"--media",       "--server",   "--settings",      "--locale",
                    "--debug-level", "--plugin",   "--time-scale",    "--config",
                    "--properties",  "--registry", "--commit-window", "--commit-callbacks"};
  spec.flags = {"--until-idle", "--quiet", "--retry-failed"};
  ParsedArgs args;
  std::string error;
  // Parsing starts at index 2, after the program name and the command word "run".
  if (!ParseArgs(argc, argv, 2, spec, &args, &error)) {
    Error("run: %s (see wherewit-host --help)", error.c_str());
    return kExitUsage;
  }
  int status = ReadOptionValues(args, options);
  if (status == kExitOk) status = ReadNamedFiles(args, options);
  if (status == kExitOk) status = ChooseServerUrl(args, options);
  if (status == kExitOk) WarnWithoutSigningKeys(args, *options);
  return status;
}

}  // namespace run
}  // namespace wherewit_host
