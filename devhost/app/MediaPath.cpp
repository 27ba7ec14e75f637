// The --media directory of a command: it exists (or is made), is a
// directory and may be read (and written).
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>

#include "devhost/app/App.h"

namespace wherewit_host {

// Checks a media directory in a fixed order: not empty, present or created, a directory,
// accessible. Each failure prints its own message and returns false, so a caller only has to
// choose its exit code.
bool CheckMediaPath(const std::string& path, bool create, bool needWrite) {
  if (path.empty()) {
    Error("--media needs a directory");
    return false;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Only a missing path may be created; any other stat failure, such as a denied parent
    // directory, is reported even when create is set.
    if (errno != ENOENT || !create) {
      Error("media path %s: %s%s", Printable(path).c_str(), std::strerror(errno),
            errno == ENOENT ? " (wherewit-host import --media DIR PHOTOS... makes it)" : "");
      return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
      Error("media path %s cannot be created: %s", Printable(path).c_str(), ec.message().c_str());
      return false;
    }
    // The first stat failed and left nothing usable in st, so the type check below needs a second
    // one.
    if (::stat(path.c_str(), &st) != 0) {
      Error("media path %s: %s", Printable(path).c_str(), std::strerror(errno));
      return false;
    }
  }
  if (!S_ISDIR(st.st_mode)) {
    Error("media path %s is not a directory (it holds the library-<id>.sqlite files)",
          Printable(path).c_str());
    return false;
  }
  // X_OK on a directory is the right to reach the files in it; R_OK alone only allows listing
  // their names.
  int mode = R_OK | X_OK | (needWrite ? W_OK : 0);
  if (::access(path.c_str(), mode) != 0) {
    Error("media path %s is not %s: %s", Printable(path).c_str(),
          needWrite ? "readable and writable" : "readable", std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace wherewit_host
