// wherewit-host resolve: the local places service as a child process (see
// PlacesService.h).
#include "devhost/app/PlacesService.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devhost/app/App.h"

#ifndef WHEREWIT_PLACES_SERVICE_DIR
#error "the build names the places service's directory (devhost/CMakeLists.txt)"
#endif

namespace wherewit_host {
namespace {

// How long the service may take to build its city index and listen (about
// half a second on an idle machine, much longer on a loaded one), and to
// write a settings file.
constexpr uint64_t kStartTimeoutMs = 180000;
constexpr uint64_t kGenerateTimeoutMs = 120000;
constexpr uint64_t kStopTimeoutMs = 10000;

const char kInstallHint[] = "scripts/install-deps.sh installs it, or apt-get install nodejs npm";

// node: $WHEREWIT_NODE, else the first executable "node" on PATH; "" when
// there is none.
std::string FindNode() {
  // A $WHEREWIT_NODE that is set but not executable gives "" without a look at PATH, so
  // CheckInstalled reports the wrong setting instead of running some other node.
  if (const char* chosen = std::getenv("WHEREWIT_NODE"); chosen && *chosen)
    return ::access(chosen, X_OK) == 0 ? chosen : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The <= lets an empty last entry be seen: in "/a:" (size 3) start goes from 0 to 3, and the
  // entry there is empty, which means the current directory.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/node";
    struct stat st {};
    // Directories can pass the X_OK test too, so only a regular file is accepted.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return "";
}

// The dependencies of the service's package.json whose directory is missing
// from node_modules; false when package.json cannot be read.
bool MissingPackages(const std::string& directory, std::vector<std::string>* missing) {
  std::string text;
  std::string error;
  if (!ReadWholeFile(directory + "/package.json", &text, &error)) return false;
  // Text that is not JSON gives null, which the cJSON calls below accept; ok is then false. An
  // object without dependencies is fine and has nothing missing.
  cJSON* package = cJSON_ParseWithLength(text.data(), text.size());
  const cJSON* deps = cJSON_GetObjectItemCaseSensitive(package, "dependencies");
  const bool ok = cJSON_IsObject(package);
  if (cJSON_IsObject(deps)) {
    for (const cJSON* d = deps->child; d; d = d->next) {
      if (!d->string) continue;
      const std::string name = d->string;
      // A name is a package name ("a", "@scope/a"), never a way out of node_modules.
      if (name.find("..") != std::string::npos) continue;
      if (::access((directory + "/node_modules/" + name + "/package.json").c_str(), R_OK) != 0)
        missing->push_back(name);
    }
  }
  cJSON_Delete(package);
  return ok;
}

// A child with stdin from /dev/null, stdout to outFd (or /dev/null when -1)
// and stderr to errFd, in a process group of its own, sent SIGTERM when
// this process ends. The pid, or -1 with *error.
pid_t Spawn(const std::vector<std::string>& args, int outFd, int errFd, std::string* error) {
  // Built before the fork, because allocating memory in the child is not async-signal-safe. The
  // pointers lead into args, which is not changed here.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // Tells the parent whether exec worked. A child that fails writes its errno; a successful exec
  // closes the write end (O_CLOEXEC), so the parent's read returns 0 bytes.
  int report[2];
  if (devNull < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    if (devNull >= 0) ::close(devNull);
    return -1;
  }
  // Taken before the fork so that the child can notice a parent that ended before prctl took
  // effect; the death signal would then never come.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::setpgid(0, 0);
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);  // the parent ended already
#endif
    // Exec keeps ignored signals and the signal mask. Without this reset the service could inherit
    // a blocked or ignored SIGTERM, and Stop would have to wait for its SIGKILL.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The copies made by dup2 do not carry close-on-exec, so 0, 1 and 2 survive exec while the
    // original descriptors close.
    if (::dup2(devNull, 0) < 0 || ::dup2(outFd >= 0 ? outFd : devNull, 1) < 0 ||
        ::dup2(errFd, 2) < 0) {
      const int e = errno;
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    }
    ::execv(argv[0], argv.data());
    const int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  // Saved at once, since the closes below may change errno.
  const int forkErrno = errno;
  ::close(report[1]);
  ::close(devNull);
  if (pid < 0) {
    ::close(report[0]);
    *error = std::string("fork: ") + std::strerror(forkErrno);
    return -1;
  }
  int childErrno = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &childErrno, sizeof childErrno);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  // The child has reported a failure and exits; reaping it here leaves no zombie, and the caller
  // gets no pid to look after.
  if (n > 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    *error = Printable(args[0]) + ": " + std::strerror(childErrno);
    return -1;
  }
  return pid;
}

std::string StatusText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = strsignal(WTERMSIG(status));
    return "killed by signal " + std::to_string(WTERMSIG(status)) + (name ? " (" : "") +
           (name ? name : "") + (name ? ")" : "");
  }
  return "ended";
}

int OpenLog(const std::string& path, std::string* error) {
  // Each open empties the log, so the tail shown in a message comes from the latest child.
  // O_NOFOLLOW makes a symbolic link at the path an error, and 0600 applies only when the file is
  // created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) *error = Printable(path) + ": " + std::strerror(errno);
  return fd;
}

// What the log says of packages that node could not find.
bool LogSaysPackageMissing(const std::string& log) {
  std::string text;
  std::string error;
  if (!ReadWholeFile(log, &text, &error)) return false;
  return text.find("ERR_MODULE_NOT_FOUND") != std::string::npos ||
         text.find("Cannot find package") != std::string::npos;
}

}  // namespace

// An unreadable log gives "", while one that has no text gives the line "(empty)".
std::string LogTail(const std::string& path, size_t lines) {
  std::string text;
  std::string error;
  if (!ReadWholeFile(path, &text, &error)) return "";
  std::vector<std::string> all;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    // Blank lines are dropped and do not count towards lines.
    if (nl > pos) all.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  std::string tail;
  // With 12 lines in the log and lines at 8, the tail starts at index 4; a shorter log is shown
  // whole.
  for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i)
    tail += "    " + Printable(all[i]) + "\n";
  return tail.empty() ? "    (empty)\n" : tail;
}

PlacesService::~PlacesService() {
  Stop();
}

// An option given wins even when it is empty, whereas an empty environment variable counts as
// unset.
std::string PlacesService::Directory(const std::string* option) {
  if (option) return *option;
  if (const char* env = std::getenv("WHEREWIT_PLACES_SERVICE_DIR"); env && *env) return env;
  return WHEREWIT_PLACES_SERVICE_DIR;
}

// Also stores directory_ and node_, from which EnsureKeys and Start build their command lines, so
// it has to succeed before either is called.
bool PlacesService::CheckInstalled(const std::string& directory) {
  directory_ = directory;
  const std::string cli = directory + "/src/cli.js";
  if (::access(cli.c_str(), R_OK) != 0) {
    Error(
        "resolve: the places service is not in %s (no src/cli.js: %s); give --service-dir DIR "
        "or set WHEREWIT_PLACES_SERVICE_DIR to the places-service directory, or use a running "
        "service with --server URL --settings FILE",
        Printable(directory).c_str(), std::strerror(errno));
    return false;
  }
  node_ = FindNode();
  if (node_.empty()) {
    Error(
        "resolve: Node.js is not installed (no \"node\" on PATH%s); the places service needs "
        "Node.js 20 or later: %s",
        std::getenv("WHEREWIT_NODE") ? ", and $WHEREWIT_NODE is not an executable" : "",
        kInstallHint);
    return false;
  }
  std::vector<std::string> missing;
  if (!MissingPackages(directory, &missing)) {
    Error("resolve: %s/package.json cannot be read", Printable(directory).c_str());
    return false;
  }
  if (!missing.empty()) {
    std::string names;
    for (const std::string& m : missing) names += (names.empty() ? "" : ", ") + Printable(m);
    Error(
        "resolve: the places service's npm packages are not installed (missing: %s); install "
        "them with: (cd %s && npm ci)",
        names.c_str(), Printable(directory).c_str());
    return false;
  }
  return true;
}

// Runs the generator only when lstat finds nothing at the path. As lstat does not follow links, a
// symbolic link counts as present and is then refused by the plain file check. The checks at the
// end apply to new and existing files alike.
bool PlacesService::EnsureKeys(const std::string& settings, const std::string& log) {
  struct stat st {};
  if (::lstat(settings.c_str(), &st) != 0) {
    std::string error;
    const int logFd = OpenLog(log, &error);
    if (logFd < 0) {
      Error("resolve: %s", error.c_str());
      return false;
    }
    const pid_t pid = Spawn({node_, directory_ + "/src/cli.js", "--generate-settings", settings},
                            -1, logFd, &error);
    ::close(logFd);
    if (pid < 0) {
      Error("resolve: cannot start %s", error.c_str());
      return false;
    }
    int status = 0;
    const uint64_t end = MonotonicMs() + kGenerateTimeoutMs;
    // Stays 0 only when the time runs out, which leads to the kill below and to "no end in time"
    // in the message.
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && MonotonicMs() < end) ::usleep(20000);
    if (done == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    // The second lstat catches a generator that reports success without leaving a file, and fills
    // st for the checks that follow.
    if (done != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        ::lstat(settings.c_str(), &st) != 0) {
      Error("resolve: the places service could not make the signing keys %s (%s); its output:\n%s",
            Printable(settings).c_str(), done == 0 ? "no end in time" : StatusText(status).c_str(),
            LogTail(log, 8).c_str());
      return false;
    }
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    Error("resolve: the signing settings %s are not a plain file of yours; remove it",
          Printable(settings).c_str());
    return false;
  }
  // Any permission for group or others is refused: 0644 leaves 044 under the mask, 0600 leaves 0.
  if (st.st_mode & 077) {
    Error("resolve: the signing settings %s may be read by others; chmod 600 %s",
          Printable(settings).c_str(), Printable(settings).c_str());
    return false;
  }
  return true;
}

// The service picks its own port (--port 0), so its URL is known only from the first full line it
// writes to the pipe. The loop ends with that line, an interrupt, the deadline or the end of the
// output. After an interrupt it returns without a message.
bool PlacesService::Start(const std::string& settings, const std::string& log,
                          const std::function<bool()>& interrupted, bool quiet) {
  std::string error;
  const int logFd = OpenLog(log, &error);
  if (logFd < 0) {
    Error("resolve: %s", error.c_str());
    return false;
  }
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    Error("resolve: pipe: %s", std::strerror(errno));
    ::close(logFd);
    return false;
  }
  // Pacing is for a service shared by many clients; this one is ours alone,
  // and the plug-in paces its own requests.
  pid_ = Spawn({node_, directory_ + "/src/cli.js", "--settings", settings, "--host", "127.0.0.1",
                "--port", "0", "--max-rps", "0"},
               out[1], logFd, &error);
  ::close(out[1]);
  ::close(logFd);
  if (pid_ < 0) {
    ::close(out[0]);
    Error("resolve: cannot start the places service: %s", error.c_str());
    return false;
  }
  // From here Stop closes the read end. The parent's write end is closed already, so read reports
  // end of file once no process holds the other end.
  stdout_ = out[0];
  if (!quiet)
    std::fprintf(stderr, "wherewit-host: starting the places service (pid %ld, log %s)\n",
                 static_cast<long>(pid_), Printable(log).c_str());
  std::string received;
  const uint64_t end = MonotonicMs() + kStartTimeoutMs;
  bool timedOut = false;
  while (url_.empty()) {
    if (interrupted()) {
      Stop();
      return false;
    }
    if (MonotonicMs() > end) {
      timedOut = true;
      break;
    }
    struct pollfd p = {stdout_, POLLIN, 0};
    // Waiting in slices of 100 ms keeps interrupted() and the deadline checked while the service
    // is silent.
    const int ready = ::poll(&p, 1, 100);
    // A poll cut short by a signal goes on to the continue below, so interrupted() is asked again
    // at once.
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // closed: the service ended
    received.append(buffer, static_cast<size_t>(n));
    // The line may arrive in several reads, so it is looked for in everything received so far.
    const size_t nl = received.find('\n');
    if (nl == std::string::npos) continue;
    const std::string line = received.substr(0, nl);
    const char prefix[] = "listening ";
    // sizeof prefix counts the closing null, 11 for ten characters. The comparison thus covers 10,
    // the line must have at least 12, and the URL starts at offset 10.
    if (line.compare(0, sizeof prefix - 1, prefix) == 0 && line.size() > sizeof prefix &&
        line.back() == '/')
      url_ = line.substr(sizeof prefix - 1);
    else
      break;
  }
  // The pipe stays open on success: with no reader left, later writes of the service to its
  // standard output would fail.
  if (!url_.empty()) return true;
  if (!timedOut) {
    // Ended, or said something else: give it a moment to end and tell how.
    const uint64_t wait = MonotonicMs() + 2000;
    while (Running() && MonotonicMs() < wait) ::usleep(20000);
  }
  // Comes before the messages because it reaps the child, which fills ended_ if Running has not
  // done so already.
  Stop();
  if (LogSaysPackageMissing(log)) {
    Error(
        "resolve: the places service cannot find its npm packages; install them with: "
        "(cd %s && npm ci). Its log %s:\n%s",
        Printable(directory_).c_str(), Printable(log).c_str(), LogTail(log, 6).c_str());
  } else {
    Error("resolve: the places service did not start (%s); its log %s:\n%s",
          timedOut ? "no \"listening\" line in time" : ended_.c_str(), Printable(log).c_str(),
          LogTail(log, 10).c_str());
  }
  return false;
}

// True means that no child is left, false that it still runs, which can happen only without wait.
// Clearing pid_ together with the reaping matters: the kernel may give the number to another
// process, which a later kill would hit.
bool PlacesService::Reap(bool wait) {
  if (pid_ < 0) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, wait ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  // If waitpid fails, nothing is known of the end, but the child is given up all the same, so the
  // loops that wait for it finish.
  ended_ = r == pid_ ? StatusText(status) : "ended";
  pid_ = -1;
  return true;
}

// Not a mere query: when the child has ended, this call reaps it, after which Pid() is -1 and
// Ended() has the text.
bool PlacesService::Running() {
  return pid_ >= 0 && !Reap(false);
}

// May be called again at any time, as the destructor does after a failed Start: both halves test
// their member and reset it to -1.
void PlacesService::Stop() {
  if (pid_ >= 0 && !Reap(false)) {
    ::kill(pid_, SIGTERM);
    const uint64_t end = MonotonicMs() + kStopTimeoutMs;
    while (!Reap(false) && MonotonicMs() < end) ::usleep(20000);
    // Still set only when the child outlasted the wait after SIGTERM.
    if (pid_ >= 0) {
      ::kill(pid_, SIGKILL);
      // Can wait without a limit, since SIGKILL cannot be caught or ignored.
      Reap(true);
    }
  }
  if (stdout_ >= 0) {
    ::close(stdout_);
    stdout_ = -1;
  }
}

}  // namespace wherewit_host
