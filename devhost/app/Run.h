// wherewit-host run: the pieces of the command that Run.cpp puts together,
// each section in the file named after it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devhost/EventLoop.h"
#include "devhost/HostContext.h"
#include "devhost/PropertyRegistry.h"
#include "devhost/app/App.h"
#include "devhost/mediadb/MediaStore.h"

namespace wherewit_host {
namespace run {

extern const char kServerUrlProperty[];
extern const char kDebugLevelProperty[];

// --- The --config file (RunConfig.cpp) ---------------------------------------

// What tells a changed file: its identity, size and modification time.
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
FileStamp StampOf(const std::string& path);

// Sets the entries that differ from what the registry holds (an unchanged
// value is not set again, so the plug-in's watches hear only of changes).
// Names in `skip` (given on the command line) are left alone.
void ApplyConfig(devhost::PropertyRegistry& registry, const std::vector<ConfigEntry>& entries,
                 const std::vector<std::string>& skip, bool verbose);

// Reads the --config file again once it has changed (looked at every
// 300 ms) and applies it; a file that is gone or invalid keeps the values.
class ConfigWatch {
 public:
  ConfigWatch(const std::string& path, FileStamp stamp, devhost::PropertyRegistry& registry,
              const std::vector<std::string>& skip, bool verbose);
  void Check(uint64_t now);

 private:
  std::string path_;
  FileStamp stamp_;
  devhost::PropertyRegistry& registry_;
  const std::vector<std::string>& skip_;
  bool verbose_;
  uint64_t lastCheck_ = 0;
};

// --- Options (RunOptions.cpp) ------------------------------------------------

struct Options {
  std::string media;
  bool untilIdle = false;
  bool quiet = false;
  bool retryFailed = false;
  std::optional<std::string> locale;
  std::optional<uint32_t> debugLevel;
  std::optional<std::string> configFile;  // --config or --properties
  std::string plugin;
  devhost::HostConfig config;
  std::vector<ConfigEntry> entries;  // of the --config file, as first read
  FileStamp configStamp;             // of the --config file, as first read
  std::string serverUrl;
  std::vector<std::string> overridden;  // properties the command line sets
  // Polled by the loop; true ends the run early (resolve: the places
  // service it started is gone). The summary is printed all the same.
  std::function<bool()> mustStop;
};

// The command line, the files it names and the server URL; kExitOk, or the
// exit code after the message.
int ParseOptions(int argc, char** argv, Options* options);

// The run once the options are read and the media directory is held
// (PrepareMediaDirectory): the plug-in, the loop and the summary; the exit
// code (kExitService when options.mustStop ended it). Run.cpp.
int RunPrepared(Options* options);

// --- The media directory (RunMedia.cpp) --------------------------------------

// Checks and locks the media directory and, with --retry-failed, gives the
// "Failed" files their "no status" back; kExitOk or kExitMedia.
int PrepareMediaDirectory(const Options& options);
// --locale: writes the registry file that names it into the media directory
// and points the host at it; kExitOk or kExitMedia.
int WriteLocaleRegistry(Options* options);

// --- The server (ServerCheck.cpp) --------------------------------------------

struct UrlParts {
  std::string scheme, host, port;
};
bool SplitUrl(const std::string& url, UrlParts* parts);
// Warns about a server URL that cannot work, or a server not reached now.
void CheckServerUrl(const std::string& url);
// Warns, once per status, about the HTTP statuses a user's own set-up
// causes (the last status of the "http" file system).
class StatusHints {
 public:
  explicit StatusHints(std::string serverUrl) : serverUrl_(std::move(serverUrl)) {}
  void Check();

 private:
  std::string serverUrl_;
  std::vector<long> hinted_;
};

// --- Progress and counts (RunProgress.cpp) -----------------------------------

struct Totals {
  LibraryCounts counts;
  int libraries = 0;
};
// live: the store's counts kept up to date as the plug-in writes (cheap
// enough for every delivery); otherwise one full count per library.
Totals CountAll(devhost::mediadb::MediaStore& store, bool live);

// Files that became "Done" without a service request opened since the
// previous completion.
class CacheHitCounter {
 public:
  explicit CacheHitCounter(std::shared_ptr<devhost::mediadb::MediaStore> store);
  // After every delivery of the loop.
  void AfterDelivery();
  int64_t Hits() const { return hits_; }

 private:
  int64_t Changes() const;
  std::shared_ptr<devhost::mediadb::MediaStore> store_;
  int64_t done_ = 0, failed_ = 0, changes_ = 0, hits_ = 0;
  uint64_t requests_ = 0;
};

// The progress line on standard error: redrawn in place every 500 ms on a
// terminal; otherwise a line of its own when it changed, at most every 5 s.
class ProgressDisplay {
 public:
  explicit ProgressDisplay(bool quiet);
  void Update(uint64_t now, devhost::mediadb::MediaStore& store, const CacheHitCounter& hits);
  // Ends an unfinished progress line.
  void Finish();

 private:
  bool quiet_;
  bool terminal_;
  uint64_t lastUpdate_ = 0;
  std::string lastPlain_;
  uint64_t lastPlainMs_ = 0;
};

// The machine-readable last line of a run.
std::string SummaryLine(const LibraryCounts& c, int64_t hits, const RequestStats& r);

// --- The loop (RunLoop.cpp) --------------------------------------------------

// Stops the loop at SIGINT or SIGTERM (a second one ends the program).
void InstallSignals(devhost::EventLoop& loop);
// The same before there is a loop: a signal only notes the stop, and a
// loop started later ends at once.
void InstallStopSignals();
void RemoveSignalTarget();
bool StopRequested();

// How the loop ended.
enum class LoopEnd { kSignal, kIdle, kStalled, kMustStop };

// Drives the loop until a signal, options.mustStop or, with --until-idle,
// until the host is idle (kStalled: idle with files still "In_Progress").
LoopEnd RunLoop(const Options& options, devhost::HostContext& host,
                devhost::mediadb::MediaStore& store, const CacheHitCounter& hits);

}  // namespace run
}  // namespace wherewit_host
