// Whole-file replacement beside the target (see FileReplacement.h).
#include "devhost/app/FileReplacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "devhost/app/WriteFaults.h"

namespace wherewit_host {
namespace {

const char kMark[] = ".wherewit-";
const size_t kRandomLength = 6;  // mkostemp's XXXXXX

std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Reason(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// One step of the replacement: the injected failure, if any, else the call.
template <typename Call>
int Step(const char* name, Call call) {
  if (const int injected = WriteFault(name)) {
    errno = injected;
    return -1;
  }
  return call();
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Whether name is a temporary file of this class: ".NAME.wherewit-XXXXXX".
bool IsTemporaryName(const std::string& name) {
  if (name.size() < 2 + sizeof kMark - 1 + kRandomLength || name[0] != '.') return false;
  const size_t mark = name.size() - kRandomLength - (sizeof kMark - 1);
  return name.compare(mark, sizeof kMark - 1, kMark) == 0 && mark > 1;
}

}  // namespace

FileReplacement::~FileReplacement() {
  Discard();
}

bool FileReplacement::Create(const std::string& target, const struct stat* like, mode_t newMode,
                             std::string* error) {
  Discard();
  target_ = target;
  std::string pattern = DirOf(target) + "/." + NameOf(target) + kMark + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // O_EXCL: a name that exists (a planted link among them) is never opened.
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    *error = Reason("cannot create a file beside it", errno);
    return false;
  }
  temp_ = name.data();
  lockFd_ = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (lockFd_ < 0 || ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    *error = Reason("cannot lock the file beside it", errno);
    Discard();
    return false;
  }
  mode_t mode;
  if (like) {
    mode = like->st_mode & 07777;
    // The owner the file had; the host may set it only as root (others keep
    // their own, or at most the group when they belong to it).
    if (like->st_uid != ::geteuid() || like->st_gid != ::getegid()) {
      const uid_t uid = ::geteuid() == 0 ? like->st_uid : static_cast<uid_t>(-1);
      if (::fchown(fd_, uid, like->st_gid) != 0 && ::geteuid() == 0) {
        *error = Reason("cannot give the new file its owner", errno);
        Discard();
        return false;
      }
    }
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = newMode & ~mask;
  }
  if (::fchmod(fd_, mode) != 0) {
    *error = Reason("cannot give the new file its mode", errno);
    Discard();
    return false;
  }
  return true;
}

bool FileReplacement::Write(const char* data, size_t size, std::string* error) {
  const size_t chunk = WriteChunk();
  while (size > 0) {
    const size_t n = size < chunk ? size : chunk;
    const ssize_t done = Step("write", [&] { return static_cast<int>(::write(fd_, data, n)); });
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      *error = Reason("cannot write the new file", done < 0 ? errno : EIO);
      Discard();
      return false;
    }
    data += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

bool FileReplacement::Finish(std::string* error) {
  if (Step("fsync", [&] { return ::fsync(fd_); }) != 0) {
    *error = Reason("cannot flush the new file to disk", errno);
    Discard();
    return false;
  }
  const int injected = WriteFault("close");
  const int closed = ::close(fd_);  // closed in any case
  const int closeError = injected ? injected : errno;
  fd_ = -1;
  if (injected || closed != 0) {
    *error = Reason("cannot close the new file", closeError);
    Discard();
    return false;
  }
  finished_ = true;
  return true;
}

bool FileReplacement::Commit(const struct stat* expected, std::string* error) {
  if (!finished_) {
    *error = "the new file is not complete";
    Discard();
    return false;
  }
  int rc;
  if (expected) {
    struct stat now {};
    if (::lstat(target_.c_str(), &now) != 0 || !SameFile(now, *expected)) {
      *error = "another program changed it meanwhile";
      Discard();
      return false;
    }
    rc = Step("rename", [&] { return ::rename(temp_.c_str(), target_.c_str()); });
  } else {
    rc = Step("rename", [&] {
      int r = ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
      if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without it: a hard link fails the same way on a
        // name that exists.
        r = ::link(temp_.c_str(), target_.c_str());
        if (r == 0) ::unlink(temp_.c_str());
      }
      return r;
    });
  }
  if (rc != 0) {
    *error = errno == EEXIST ? "another program made it meanwhile"
                             : Reason("cannot rename the new file over it", errno);
    Discard();
    return false;
  }
  temp_.clear();
  finished_ = false;
  // The rename is done: the target is the new file. A directory that cannot
  // be flushed is named, but the file is not its old self any more.
  const int dir = ::open(DirOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int synced = dir < 0 ? -1 : Step("fsync-dir", [&] { return ::fsync(dir); });
  const int syncError = errno;
  if (dir >= 0) ::close(dir);
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
  if (synced != 0) {
    *error = Reason("replaced, but its directory could not be flushed to disk", syncError);
    return true;
  }
  error->clear();
  return true;
}

void FileReplacement::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
  finished_ = false;
}

void RemoveLeftovers(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (const struct dirent* e = ::readdir(d))
    if (IsTemporaryName(e->d_name)) names.emplace_back(e->d_name);
  ::closedir(d);
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    // Held by a live process: its replacement is under way.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlink(path.c_str());
    ::close(fd);
  }
}

}  // namespace wherewit_host
