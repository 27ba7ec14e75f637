/*
 * Starts the host program as a child process and collects what it prints. The constructor forks
 * and gives each output pipe its own reader thread; the threads append to two strings under one
 * mutex, and Out and Err copy those strings under it, so a test can look while the child still
 * runs. Wait reaps the child before it joins the readers, so the captured text is complete once it
 * returns.
 */
#include "HostProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "gtest/gtest.h"
#include "testkit/SigningSettingsFile.h"

namespace hostapp_test {

const char kServiceKey50[] = "HostAppTestServiceKey-0123456789abcdefghijklmnopqr";

std::string SettingsText(const std::string& serviceKey) {
  return testkit::SigningSettingsFile::Text(serviceKey, "Fb-123");
}

const std::string& DefaultSettings() {
  static const testkit::SigningSettingsFile file(kServiceKey50, "Fb-123");
  return file.Path();
}

HostProcess::HostProcess(const std::vector<std::string>& args, const char* settings) {
  int out[2], err[2];
  // Close-on-exec keeps these descriptors out of the executed program; the dup2 copies at 1 and 2
  // do not carry the flag.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) std::abort();
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    std::vector<char*> argv;
    std::string path = WHEREWIT_HOST_PATH;
    argv.push_back(path.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (settings) {
      setenv("WHEREWIT_SETTINGS", settings, 1);
    } else {
      unsetenv("WHEREWIT_SETTINGS");
    }
    execv(path.c_str(), argv.data());
    // Reached only if execv fails; _exit skips the exit handlers and stdio buffers inherited from
    // the test program.
    _exit(127);
  }
  // With a write end still open here, the readers would never see end of file and the joins would
  // hang.
  close(out[1]);
  close(err[1]);
  readers_.emplace_back([this, fd = out[0]] { Drain(fd, &out_); });
  readers_.emplace_back([this, fd = err[0]] { Drain(fd, &err_); });
}

HostProcess::~HostProcess() {
  // Covers a test that leaves early, for example by a failed ASSERT, with the child still running.
  if (pid_ > 0 && !waited_) {
    kill(pid_, SIGKILL);
    Wait();
  }
  for (auto& t : readers_)
    if (t.joinable()) t.join();
}

int HostProcess::Wait(int timeoutSeconds) {
  if (waited_) return status_;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int st = 0;
  for (;;) {
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) break;
    if (std::chrono::steady_clock::now() > end) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
      ADD_FAILURE() << "wherewit-host did not end in time; stderr:\n" << Err();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  waited_ = true;
  for (auto& t : readers_)
    if (t.joinable()) t.join();
  // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return status_;
}

void HostProcess::Signal(int sig) {
  kill(pid_, sig);
}

bool HostProcess::WaitForErr(const std::string& text, int timeoutSeconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (std::chrono::steady_clock::now() < end) {
    if (Err().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string HostProcess::Out() {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

std::string HostProcess::Err() {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

void HostProcess::Drain(int fd, std::string* into) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Locked only for the append, so Err does not block while read waits for output.
    std::lock_guard<std::mutex> lock(mutex_);
    into->append(buf, static_cast<size_t>(n));
  }
  close(fd);
}

Result RunHost(const std::vector<std::string>& args, const char* settings) {
  HostProcess child(args, settings);
  int code = child.Wait();
  return {code, child.Out(), child.Err()};
}

long SummaryValue(const std::string& out, const std::string& key) {
  size_t line = out.rfind("summary ");
  if (line == std::string::npos) return -1;
  // The leading space keeps "gps" from matching inside "no_gps"; the 2 added below skips that
  // space and the "=".
  size_t at = out.find(" " + key + "=", line);
  if (at == std::string::npos) return -1;
  return std::strtol(out.c_str() + at + key.size() + 2, nullptr, 10);
}

}  // namespace hostapp_test
