// wherewit-host run as a child process, as a user or a script runs it: its
// standard output and error captured, its exit status waited for.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hostapp_test {

// The key of the signing settings the runs use unless a test gives others.
extern const char kServiceKey50[];

// The text of a signing settings file with valid keys (or the given
// service key).
std::string SettingsText(const std::string& serviceKey = kServiceKey50);

// Those settings in a private file for the whole test program (the
// loopback servers here do not check signatures, but without usable
// settings the plug-in sends nothing).
const std::string& DefaultSettings();

class HostProcess {
 public:
  // settings: WHEREWIT_SETTINGS of the child; null leaves it unset.
  explicit HostProcess(const std::vector<std::string>& args,
                       const char* settings = DefaultSettings().c_str());
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // The exit status (128 + signal when killed); kills after timeout.
  int Wait(int timeoutSeconds = 90);
  void Signal(int sig);
  // Waits until standard error holds text.
  bool WaitForErr(const std::string& text, int timeoutSeconds = 30);
  std::string Out();
  std::string Err();

 private:
  void Drain(int fd, std::string* into);

  pid_t pid_ = -1;
  bool waited_ = false;
  int status_ = -1;
  std::mutex mutex_;
  std::string out_, err_;
  std::vector<std::thread> readers_;
};

struct Result {
  int code;
  std::string out, err;
};

// Runs wherewit-host with args to its end.
Result RunHost(const std::vector<std::string>& args,
               const char* settings = DefaultSettings().c_str());

// The "summary" line's value of key, -1 when absent.
long SummaryValue(const std::string& out, const std::string& key);

}  // namespace hostapp_test
