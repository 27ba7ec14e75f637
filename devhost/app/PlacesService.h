// wherewit-host resolve: the local places service (places-service/, run
// with Node.js) as a child process of its own.
//
// - Its files are found at run time in --service-dir DIR, else in
//   $WHEREWIT_PLACES_SERVICE_DIR, else at the path the build gives
//   (WHEREWIT_PLACES_SERVICE_DIR in CMake: the source tree's places-service/
//   by default; an installed copy is configured with the directory it is
//   installed to). Node.js is $WHEREWIT_NODE, else `node` on PATH.
// - The child runs in a process group of its own (a Ctrl-C on the terminal
//   reaches only wherewit-host, which then stops it) and is sent SIGTERM by
//   the kernel when wherewit-host ends in any way, killed included
//   (PR_SET_PDEATHSIG), so no service outlives the command.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace wherewit_host {

class PlacesService {
 public:
  PlacesService() = default;
  ~PlacesService();  // Stop()
  PlacesService(const PlacesService&) = delete;
  PlacesService& operator=(const PlacesService&) = delete;

  // Where the service's files are (see above); option: --service-dir or null.
  static std::string Directory(const std::string* option);

  // Checks that Node.js and the service's npm packages are there; false
  // after a message that says which command installs what is missing.
  bool CheckInstalled(const std::string& directory);

  // Makes the signing settings file with the service's own generator when
  // it is missing (mode 600, never overwritten) and checks that only its
  // owner may read it; false after the message.
  bool EnsureKeys(const std::string& settings, const std::string& log);

  // Starts the service on a free loopback port with the settings file, its
  // standard error going to log, and waits until it accepts requests (its
  // "listening URL" line). interrupted: polled while waiting (a signal).
  // False after the message (the child stopped again).
  bool Start(const std::string& settings, const std::string& log,
             const std::function<bool()>& interrupted, bool quiet);

  const std::string& Url() const { return url_; }
  pid_t Pid() const { return pid_; }

  // Whether the started child still runs; once it has ended, Ended() says how.
  bool Running();
  std::string Ended() const { return ended_; }

  // SIGTERM, then SIGKILL after 10 s; reaps the child. Does nothing when
  // there is none.
  void Stop();

 private:
  bool Reap(bool wait);

  std::string directory_;
  std::string node_;
  pid_t pid_ = -1;
  int stdout_ = -1;
  std::string url_;
  std::string ended_;
};

// The last lines of a log file, each indented, for a message.
std::string LogTail(const std::string& path, size_t lines);

}  // namespace wherewit_host
