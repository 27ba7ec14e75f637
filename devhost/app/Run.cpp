// wherewit-host run: loads the plug-in into the development host, attaches
// it and drives the host's loop until a signal (or, with --until-idle, until
// no file is "In_Progress" and nothing is pending), showing progress.
//
// Counting for the summary:
// - requests: every request the "http" file system handed to libcurl during
//   the run (RequestCounter.cpp), retries included;
// - cache hits: files that became "Done" while no service request had been
//   opened since the previous file was completed. The plug-in works its queue
//   one request at a time, so a completion without a request in between was
//   answered by the place cache.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "devhost/HostContext.h"
#include "devhost/PluginLoader.h"
#include "devhost/app/App.h"
#include "devhost/mediadb/MediaDatabase.h"

namespace wherewit_host {
namespace {

const char kServerUrlProperty[] = "config.CloudManager.ServerMediaURL";
const char kDebugLevelProperty[] = "config.DebugLevel";
// The host application version the generated registry file names.
const char kHostVersion[] = "12.0";
// Group commit defaults of run (--commit-window, --commit-callbacks).
constexpr uint32_t kDefaultCommitWindowMs = 100;
constexpr uint32_t kDefaultCommitCallbacks = 1000;
constexpr uint32_t kMaxCommitWindowMs = 1000;

volatile sig_atomic_t g_stopRequested = 0;
devhost::EventLoop* g_loop = nullptr;

void OnSignal(int) {
  g_stopRequested = 1;
  if (g_loop) g_loop->Stop();  // async-signal-safe: wakes the loop's poll
}

void InstallSignals() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // A second signal ends the program at once.
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// --- Server reachability -----------------------------------------------------

struct UrlParts {
  std::string scheme, host, port;
};

bool SplitUrl(const std::string& url, UrlParts* parts) {
  const size_t sep = url.find("://");
  if (sep == std::string::npos || sep == 0) return false;
  parts->scheme = url.substr(0, sep);
  for (char& c : parts->scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos) return false;
    parts->host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest[0] == ':') parts->port = rest.substr(1);
  } else {
    const size_t colon = rest.find(':');
    parts->host = rest.substr(0, colon);
    if (colon != std::string::npos) parts->port = rest.substr(colon + 1);
  }
  if (parts->port.empty()) parts->port = parts->scheme == "https" ? "443" : "80";
  return !parts->host.empty();
}

// A TCP connection to the server within timeoutMs; the reason otherwise.
bool CanConnect(const UrlParts& parts, int timeoutMs, std::string* why) {
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* list = nullptr;
  int rc = getaddrinfo(parts.host.c_str(), parts.port.c_str(), &hints, &list);
  if (rc != 0) {
    *why = std::string("name not resolved: ") + gai_strerror(rc);
    return false;
  }
  bool ok = false;
  *why = "no address";
  for (struct addrinfo* ai = list; ai && !ok; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      struct pollfd p = {fd, POLLOUT, 0};
      if (poll(&p, 1, timeoutMs) == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0)
          ok = true;
        else
          *why = std::strerror(err);
      } else {
        *why = "no answer within " + std::to_string(timeoutMs) + " ms";
      }
    } else {
      *why = std::strerror(errno);
    }
    close(fd);
  }
  freeaddrinfo(list);
  return ok;
}

void CheckServerUrl(const std::string& url) {
  if (url.empty() || url.back() != '/')
    Warn(
        "server URL \"%s\" does not end with \"/\"; the plug-in appends \"v1/system/places\" "
        "to it as it is, so the requests go to \"%sv1/system/places\"",
        Printable(url).c_str(), Printable(url).c_str());
  UrlParts parts;
  if (!SplitUrl(url, &parts)) {
    Warn("server URL \"%s\" is not an http:// or https:// URL", Printable(url).c_str());
    return;
  }
  if (parts.scheme != "http" && parts.scheme != "https") {
    Warn("server URL \"%s\": this host has file systems only for http and https",
         Printable(url).c_str());
    return;
  }
  std::string why;
  if (!CanConnect(parts, 1500, &why))
    Warn(
        "cannot reach the server %s:%s now (%s); requests are kept and retried with "
        "growing back-off (up to 10 minutes) until it answers. Start it first, e.g. "
        "node places-service/src/cli.js --settings FILE --port 0",
        Printable(parts.host).c_str(), Printable(parts.port).c_str(), why.c_str());
}

// --- --config file -----------------------------------------------------------

struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  bool operator==(const FileStamp& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtimeNs == o.mtimeNs;
  }
};

FileStamp StampOf(const std::string& path) {
  FileStamp s;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

// Sets the entries that differ from what the registry holds (an unchanged
// value is not set again, so the plug-in's watches hear only of changes).
// Names in `skip` (given on the command line) are left alone.
void ApplyConfig(devhost::PropertyRegistry& registry, const std::vector<ConfigEntry>& entries,
                 const std::vector<std::string>& skip, bool verbose) {
  for (const ConfigEntry& e : entries) {
    if (std::find(skip.begin(), skip.end(), e.name) != skip.end()) continue;
    devhost::PropertyInfo info;
    const bool known = registry.Lookup(e.name, &info);
    if (e.isInteger) {
      if (known && info.type == devhost::PropertyType::kInteger && info.integer == e.integer)
        continue;
      if (known && info.type != devhost::PropertyType::kInteger) registry.Delete(e.name);
      registry.SetInteger(e.name, e.integer);
      if (verbose)
        std::fprintf(stderr, "wherewit-host: config: %s = %u\n", e.name.c_str(), e.integer);
    } else {
      if (known && info.type == devhost::PropertyType::kString && info.text == e.text) continue;
      if (known && info.type != devhost::PropertyType::kString) registry.Delete(e.name);
      registry.SetString(e.name, e.text);
      if (verbose)
        std::fprintf(stderr, "wherewit-host: config: %s = \"%s\"\n", e.name.c_str(),
                     Printable(e.text).c_str());
      if (e.name == kServerUrlProperty && known) CheckServerUrl(e.text);
    }
  }
}

// --- Progress ------------------------------------------------------------------

struct Totals {
  LibraryCounts counts;
  int libraries = 0;
};

// live: the store's counts kept up to date as the plug-in writes (cheap
// enough for every delivery); otherwise one full count per library.
Totals CountAll(devhost::mediadb::MediaStore& store, bool live) {
  Totals t;
  for (int64_t id : store.LibraryIds()) {
    devhost::mediadb::Library* lib = store.Find(id);
    if (!lib) continue;
    LibraryCounts c = live ? store.LiveFileCounts(id) : CountFiles(lib->handle());
    if (!c.hasFiles) continue;
    ++t.libraries;
    t.counts.done += c.done;
    t.counts.failed += c.failed;
    t.counts.inProgress += c.inProgress;
    t.counts.waiting += c.waiting;
    t.counts.noGps += c.noGps;
    t.counts.placed += c.placed;
    t.counts.other += c.other;
    t.counts.total += c.total;
  }
  return t;
}

// Files that became "Done" without a service request opened since the
// previous completion (see the top of the file).
class CacheHitCounter {
 public:
  explicit CacheHitCounter(std::shared_ptr<devhost::mediadb::MediaStore> store)
      : store_(std::move(store)) {
    Totals t = CountAll(*store_, true);
    done_ = t.counts.done;
    failed_ = t.counts.failed;
    changes_ = Changes();
    requests_ = CurrentRequestStats().opened;
  }
  // After every delivery of the loop.
  void AfterDelivery() {
    const int64_t changes = Changes();
    if (changes == changes_) return;
    changes_ = changes;
    Totals t = CountAll(*store_, true);
    const int64_t newDone = t.counts.done > done_ ? t.counts.done - done_ : 0;
    const int64_t newFailed = t.counts.failed > failed_ ? t.counts.failed - failed_ : 0;
    done_ = t.counts.done;
    failed_ = t.counts.failed;
    if (newDone + newFailed == 0) return;
    const uint64_t requests = CurrentRequestStats().opened;
    if (requests == requests_) hits_ += newDone;
    requests_ = requests;
  }
  int64_t Hits() const { return hits_; }

 private:
  int64_t Changes() const {
    int64_t sum = 0;
    for (int64_t id : store_->LibraryIds())
      if (devhost::mediadb::Library* lib = store_->Find(id))
        if (lib->handle()) sum += sqlite3_total_changes(lib->handle());
    return sum;
  }
  std::shared_ptr<devhost::mediadb::MediaStore> store_;
  int64_t done_ = 0, failed_ = 0, changes_ = 0, hits_ = 0;
  uint64_t requests_ = 0;
};

std::string BackoffText(const RequestStats& r, uint64_t now) {
  if (r.inFlight) return "request in flight";
  if (r.lastStatus < 0) return "-";
  if (r.lastStatus != 0 && r.lastStatus < 400) return "-";
  const uint64_t waited = now >= r.lastFinishMs ? (now - r.lastFinishMs) / 1000 : 0;
  std::string what = r.lastStatus == 0 ? "no response" : "HTTP " + std::to_string(r.lastStatus);
  return "waiting " + std::to_string(waited) + " s after " + what;
}

std::string ProgressText(const Totals& t, const RequestStats& r, int64_t hits, uint64_t now) {
  const LibraryCounts& c = t.counts;
  const int64_t withGps = c.total - c.noGps;
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "done %lld/%lld  failed %lld  in progress %lld  requests %llu (%llu failed)  "
                "cache hits %lld  back-off: %s",
                static_cast<long long>(c.done), static_cast<long long>(withGps),
                static_cast<long long>(c.failed), static_cast<long long>(c.inProgress),
                static_cast<unsigned long long>(r.opened),
                static_cast<unsigned long long>(r.failed), static_cast<long long>(hits),
                BackoffText(r, now).c_str());
  return buf;
}

std::string SummaryLine(const LibraryCounts& c, int64_t hits, const RequestStats& r) {
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "summary done=%lld failed=%lld in_progress=%lld waiting=%lld no_gps=%lld "
                "total=%lld cache_hits=%lld requests=%llu request_failures=%llu",
                static_cast<long long>(c.done), static_cast<long long>(c.failed),
                static_cast<long long>(c.inProgress), static_cast<long long>(c.waiting),
                static_cast<long long>(c.noGps), static_cast<long long>(c.total),
                static_cast<long long>(hits), static_cast<unsigned long long>(r.opened),
                static_cast<unsigned long long>(r.failed));
  return buf;
}

// Gives the files marked "Failed" that have coordinates and no place their
// "no status" back, so that the plug-in selects them again. The number of
// files, or -1 with a message.
int64_t ClearFailed(const std::string& media) {
  devhost::mediadb::MediaStore store(media);
  store.Load();
  int64_t cleared = 0;
  bool ok = true;
  for (int64_t id : store.LibraryIds()) {
    devhost::mediadb::Library* lib = store.Find(id);
    if (!lib || !lib->handle()) continue;
    char* message = nullptr;
    if (sqlite3_exec(lib->handle(),
                     "UPDATE files SET wherewit_status = NULL WHERE wherewit_status = 'Failed' "
                     "AND lat IS NOT NULL AND long IS NOT NULL AND ifnull(place, '') = ''",
                     nullptr, nullptr, &message) != SQLITE_OK) {
      Error("run: --retry-failed: library %lld: %s", static_cast<long long>(id),
            message ? message : "update failed");
      ok = false;
    } else {
      cleared += sqlite3_changes(lib->handle());
    }
    sqlite3_free(message);
  }
  store.Shutdown();
  return ok ? cleared : -1;
}

// Holds DIR/.wherewit-host/run.lock (flock) for as long as the process runs;
// false when another run holds it. Two runs on one directory would each
// resolve the same files and ask the service twice.
bool LockMediaDirectory(const std::string& media, std::string* why) {
  const std::filesystem::path dir = std::filesystem::path(media) / ".wherewit-host";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  const std::string path = (dir / "run.lock").string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *why = Printable(path) + ": " + std::strerror(errno);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *why = errno == EWOULDBLOCK ? "" : Printable(path) + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  return true;  // the descriptor stays open: the lock ends with the process
}

// A hint for the HTTP statuses a user's own set-up causes; "" for others.
std::string StatusHint(long status, const std::string& serverUrl) {
  if (status == 401)
    return "the places service refused a request (HTTP 401: signature or date not accepted). "
           "--settings must name the file the service was started with (the same keys and "
           "host names), and the two clocks must agree within 15 minutes; the service's "
           "--verbose log gives the reason. Each refused file ends \"Failed\"; once fixed, "
           "run again with --retry-failed";
  if (status == 404)
    return "the server has no places endpoint at " + Printable(serverUrl) +
           "v1/system/places (HTTP 404): --server must be the base URL the places service "
           "prints on its first line (\"listening URL\"). Each such file ends \"Failed\"; once "
           "fixed, run again with --retry-failed";
  return "";
}

}  // namespace

int RunCommand(int argc, char** argv) {
  OptionSpec spec;
  spec.withValue = {"--media",       "--server",   "--settings",      "--locale",
                    "--debug-level", "--plugin",   "--time-scale",    "--config",
                    "--properties",  "--registry", "--commit-window", "--commit-callbacks"};
  spec.flags = {"--until-idle", "--quiet", "--retry-failed"};
  ParsedArgs args;
  std::string error;
  if (!ParseArgs(argc, argv, 2, spec, &args, &error)) {
    Error("run: %s (see wherewit-host --help)", error.c_str());
    return kExitUsage;
  }
  const std::string* media = args.Value("--media");
  if (!media) {
    Error("run: --media PATH is required");
    return kExitUsage;
  }
  const bool untilIdle = args.Has("--until-idle");
  const bool quiet = args.Has("--quiet");

  devhost::HostConfig config;
  config.mediaPath = *media;
  if (const std::string* v = args.Value("--time-scale")) {
    if (!ParseDouble(*v, &config.timeScale) || !(config.timeScale > 0)) {
      Error("run: --time-scale needs a positive number (0.01 runs every delay 100 times faster)");
      return kExitUsage;
    }
  }
  // Group commit: a crash loses at most the last window's writes, and the
  // files they concern are taken up again at the next start. The window
  // stays well below the 2 s other writers (an import) wait for the lock.
  config.commitWindowMs = kDefaultCommitWindowMs;
  config.commitMaxCallbacks = kDefaultCommitCallbacks;
  if (const std::string* v = args.Value("--commit-window")) {
    uint32_t ms = 0;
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
  std::optional<uint32_t> debugLevel;
  if (const std::string* v = args.Value("--debug-level")) {
    uint32_t level = 0;
    if (!ParseUnsigned(*v, &level)) {
      Error("run: --debug-level needs a number (decimal or 0x hex), e.g. 1");
      return kExitUsage;
    }
    debugLevel = level;
  }
  const std::string* locale = args.Value("--locale");
  if (locale && !ValidLocale(*locale)) {
    Error("run: --locale needs a language tag such as fr-FR (letters, digits, '-', '_')");
    return kExitUsage;
  }
  if (locale && args.Value("--registry")) {
    Error("run: give --locale or --registry, not both");
    return kExitUsage;
  }
  const std::string* configFile = args.Value("--config");
  if (const std::string* p = args.Value("--properties")) {
    if (configFile) {
      Error("run: --properties is another name for --config; give one");
      return kExitUsage;
    }
    configFile = p;
  }
  std::string plugin = devhost::DefaultPluginPath();
  if (const std::string* p = args.Value("--plugin")) plugin = *p;

  // Files named on the command line.
  std::vector<ConfigEntry> entries;
  FileStamp configStamp;
  if (configFile) {
    std::string text;
    configStamp = StampOf(*configFile);
    if (!ReadWholeFile(*configFile, &text, &error) || !ParseConfigText(text, &entries, &error)) {
      Error("run: --config %s", error.c_str());
      return kExitInputFile;
    }
  }
  if (const std::string* s = args.Value("--settings")) {
    struct stat st;
    if (::stat(s->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(s->c_str(), R_OK) != 0) {
      Error(
          "run: --settings %s is not a readable file (make one with: node "
          "places-service/src/cli.js --generate-settings FILE)",
          Printable(*s).c_str());
      return kExitInputFile;
    }
    if (st.st_mode & 066) {
      Error(
          "run: --settings %s may be read or written by others; the plug-in refuses it "
          "(chmod 600 %s)",
          Printable(*s).c_str(), Printable(*s).c_str());
      return kExitInputFile;
    }
    config.settingsPath = *s;
  }
  if (const std::string* r = args.Value("--registry")) {
    if (::access(r->c_str(), R_OK) != 0) {
      Error("run: --registry %s cannot be read: %s", Printable(*r).c_str(), std::strerror(errno));
      return kExitInputFile;
    }
    config.registryFile = *r;
  }

  // The server URL: --server, else the --config file.
  std::string serverUrl;
  std::vector<std::string> overridden;
  if (const std::string* s = args.Value("--server")) {
    serverUrl = *s;
    overridden.push_back(kServerUrlProperty);
  } else {
    for (const ConfigEntry& e : entries)
      if (e.name == kServerUrlProperty && !e.isInteger) serverUrl = e.text;
  }
  if (debugLevel) overridden.push_back(kDebugLevelProperty);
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
    const bool fromCommandLine = args.Value("--server") != nullptr;
    Error(
        "run: server URL \"%s\" must end with \"/\": the plug-in appends "
        "\"v1/system/places\" to it as it is; %s %s/%s",
        Printable(serverUrl).c_str(), fromCommandLine ? "give --server" : "write",
        Printable(serverUrl).c_str(), fromCommandLine ? "" : " in the --config file");
    return fromCommandLine ? kExitUsage : kExitInputFile;
  }
  {
    UrlParts parts;
    if (SplitUrl(serverUrl, &parts) && parts.scheme != "http" && parts.scheme != "https") {
      Error("run: server URL \"%s\": this host has file systems only for http:// and https://",
            Printable(serverUrl).c_str());
      return args.Value("--server") ? kExitUsage : kExitInputFile;
    }
  }
  if (!args.Value("--settings") &&
      (!std::getenv("WHEREWIT_SETTINGS") || !*std::getenv("WHEREWIT_SETTINGS"))) {
    std::filesystem::path beside = std::filesystem::path(plugin).parent_path() / "wherewit.ini";
    if (::access(beside.c_str(), R_OK) != 0)
      Warn(
          "no --settings, no WHEREWIT_SETTINGS and no %s: the plug-in has no signing keys "
          "and sends no requests; files stay \"In_Progress\" (give --settings FILE, the file the "
          "places service was started with)",
          Printable(beside.string()).c_str());
  }

  if (!CheckMediaPath(*media, true, true)) return kExitMedia;
  if (!LockMediaDirectory(*media, &error)) {
    if (error.empty())
      Error(
          "run: another wherewit-host run is working on %s; stop it first (import may run "
          "beside it, a second run would resolve the same files again)",
          Printable(*media).c_str());
    else
      Error("run: cannot lock the media path: %s", error.c_str());
    return kExitMedia;
  }
  if (args.Has("--retry-failed")) {
    const int64_t cleared = ClearFailed(*media);
    if (cleared < 0) return kExitMedia;
    if (!quiet)
      std::fprintf(stderr,
                   "wherewit-host: --retry-failed: %lld \"Failed\" files are taken up again\n",
                   static_cast<long long>(cleared));
  }
  if (::access(plugin.c_str(), R_OK) != 0) {
    Error("run: plug-in %s: %s (build the wherewit target, or give --plugin PATH)",
          Printable(plugin).c_str(), std::strerror(errno));
    return kExitPlugin;
  }
  if (locale) {
    const std::filesystem::path dir = std::filesystem::path(*media) / ".wherewit-host";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    const std::string regPath = (dir / "registry.reg").string();
    if (ec || !WritePrivateFile(regPath, RegistryText(kHostVersion, *locale), &error)) {
      Error("run: cannot write the registry file for --locale: %s",
            ec ? ec.message().c_str() : error.c_str());
      return kExitMedia;
    }
    config.registryFile = regPath;
  }
  CheckServerUrl(serverUrl);

  // The host's own lines ("devhost: ...") must not stick to the progress line.
  config.logSink = [](const std::string& line) { ErrorLine(line); };
  auto host = devhost::HostContext::Create(config);
  devhost::PropertyRegistry& registry = host->Registry();
  ApplyConfig(registry, entries, overridden, false);
  registry.SetString(kServerUrlProperty, serverUrl);
  if (debugLevel) registry.SetInteger(kDebugLevelProperty, *debugLevel);

  std::shared_ptr<devhost::mediadb::MediaStore> store = devhost::mediadb::MediaStoreOf(*host);
  if (!store) {
    Error("run: the host has no media database");
    return kExitPartial;
  }
  const std::vector<int64_t> leftOut = LibrariesLeftOut(*media, store->LibraryIds());
  if (!leftOut.empty())
    Warn("library %lld in %s cannot be opened and is left out (the mediadb line above says why)%s",
         static_cast<long long>(leftOut.front()), Printable(*media).c_str(),
         leftOut.size() > 1 ? ", and others" : "");
  else if (store->LibraryIds().empty() && !quiet)
    Warn("%s holds no library yet; %s (wherewit-host import --media %s PHOTOS...)",
         Printable(*media).c_str(), untilIdle ? "nothing to resolve" : "waiting for one",
         Printable(*media).c_str());

  devhost::EventLoop& loop = host->Loop();
  g_loop = &loop;
  InstallSignals();

  int status = kExitOk;
  const uint64_t started = MonotonicMs();
  int64_t cacheHits = 0;
  bool stalled = false;
  {
    devhost::PluginLoader loader(*host.Get());
    CacheHitCounter hits(store);
    int hook = loop.AddAfterCallbackHook([&hits] { hits.AfterDelivery(); });
    HRESULT hr = loader.Start(plugin, &error);
    hits.AfterDelivery();  // what AttachContext's start-up pass did
    if (QX_FAILED(hr)) {
      const uint32_t code = static_cast<uint32_t>(hr);
      std::string name = ResultName(code);
      Error("run: the plug-in %s failed to start: 0x%08X%s%s: %s%s%s", Printable(plugin).c_str(),
            code, name.empty() ? "" : " ", name.c_str(), ResultMeaning(code).c_str(),
            error.empty() ? "" : "; ", Printable(error).c_str());
      status = kExitPlugin;
    } else {
      if (!quiet)
        std::fprintf(stderr, "wherewit-host: plug-in attached; resolving places in %s%s\n",
                     Printable(*media).c_str(), untilIdle ? " until idle" : " (Ctrl-C stops)");
      const bool terminal = !quiet && isatty(STDERR_FILENO);
      uint64_t lastProgress = 0, lastConfigCheck = 0, idleSince = 0;
      std::string lastPlain;
      uint64_t lastPlainMs = 0;
      std::vector<long> hinted;
      while (!g_stopRequested) {
        loop.RunOnce(100);
        const uint64_t now = MonotonicMs();
        if (configFile && now - lastConfigCheck >= 300) {
          lastConfigCheck = now;
          FileStamp stamp = StampOf(*configFile);
          if (!(stamp == configStamp)) {
            configStamp = stamp;
            std::string text;
            std::vector<ConfigEntry> fresh;
            if (!stamp.exists) {
              // Replaced by rename, or removed: keep the last values.
            } else if (!ReadWholeFile(*configFile, &text, &error) ||
                       !ParseConfigText(text, &fresh, &error)) {
              Warn("--config %s: %s; keeping the previous values", Printable(*configFile).c_str(),
                   error.c_str());
            } else {
              ApplyConfig(registry, fresh, overridden, !quiet);
            }
          }
        }
        const long lastStatus = CurrentRequestStats().lastStatus;
        if (std::find(hinted.begin(), hinted.end(), lastStatus) == hinted.end()) {
          const std::string hint = StatusHint(lastStatus, serverUrl);
          if (!hint.empty()) {
            hinted.push_back(lastStatus);
            Warn("%s", hint.c_str());
          }
        }
        if (!quiet && now - lastProgress >= (terminal ? 500u : 1000u)) {
          lastProgress = now;
          std::string text =
              ProgressText(CountAll(*store, true), CurrentRequestStats(), hits.Hits(), now);
          if (terminal) {
            std::fprintf(stderr, "\r\x1b[K%s", text.c_str());
            SetProgressLineShown(true);
          } else if (text != lastPlain && now - lastPlainMs >= 5000) {
            std::fprintf(stderr, "wherewit-host: %s\n", text.c_str());
            lastPlain = text;
            lastPlainMs = now;
          }
          std::fflush(stderr);
        }
        if (untilIdle) {
          if (!loop.Idle()) {
            idleSince = 0;
            continue;
          }
          if (!idleSince) idleSince = now;
          // Idle long enough for the 200 ms poll to see outside writes.
          if (now - idleSince < 600) continue;
          Totals t = CountAll(*store, true);
          if (t.counts.inProgress == 0) break;
          if (now - idleSince >= 3000) {
            stalled = true;
            break;
          }
        }
      }
      if (SetProgressLineShown(false)) std::fputc('\n', stderr);
    }
    hits.AfterDelivery();
    cacheHits = hits.Hits();
    loop.RemoveAfterCallbackHook(hook);
    if (g_stopRequested && !quiet)
      std::fprintf(stderr,
                   "wherewit-host: stopping: releasing the plug-in (files still "
                   "\"In_Progress\" are taken up again at the next start)\n");
    store.reset();
    devhost::LeakReport report = loader.Shutdown();
    if (!report.Clean()) {
      std::fputs(report.Text().c_str(), stderr);
      if (status == kExitOk) status = kExitLeak;
    }
  }
  g_loop = nullptr;
  host->Shutdown();
  host.Reset();
  if (status == kExitPlugin) return status;

  devhost::mediadb::MediaStore after(*media);
  after.Load();
  Totals t = CountAll(after, false);
  after.Shutdown();
  const RequestStats requests = CurrentRequestStats();
  if (!quiet) {
    std::fprintf(
        stderr,
        "wherewit-host: %s after %.1f s: %lld of %lld files with GPS have a place, "
        "%lld failed, %lld in progress; %llu service requests, %lld cache hits\n",
        stalled ? "stalled" : (g_stopRequested ? "stopped" : "finished"),
        static_cast<double>(MonotonicMs() - started) / 1000.0,
        static_cast<long long>(t.counts.done),
        static_cast<long long>(t.counts.total - t.counts.noGps),
        static_cast<long long>(t.counts.failed), static_cast<long long>(t.counts.inProgress),
        static_cast<unsigned long long>(requests.opened), static_cast<long long>(cacheHits));
  }
  if (stalled)
    Error(
        "run: the host is idle but %lld files stay \"In_Progress\" (the plug-in holds no "
        "work for them); they are taken up again at the next start",
        static_cast<long long>(t.counts.inProgress));
  std::printf("%s\n", SummaryLine(t.counts, cacheHits, requests).c_str());
  std::fflush(stdout);
  if (stalled && status == kExitOk) status = kExitStalled;
  return status;
}

}  // namespace wherewit_host
