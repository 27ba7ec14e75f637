// A file people own (a photo, a sidecar, a report page) replaced whole or
// not at all. The new content goes into a temporary file beside the target:
// same directory, a unique hidden name ".NAME.wherewit-XXXXXX" created
// exclusively (never through a link), the target's mode and, when the host
// may set it, its owner. Every write, the flush to disk and the close are
// checked; the caller checks the flushed file (reads it back), then Commit
// renames it over the target and flushes the directory. On any failure, and
// when the object is destroyed before Commit, the temporary file is removed
// and the target stays as it was.
//
// A process killed in between leaves its temporary file; it holds a lock on
// it while it lives, so RemoveLeftovers can tell a dead one's file from a
// live one's.
#pragma once

#include <sys/stat.h>

#include <string>

namespace wherewit_host {

class FileReplacement {
 public:
  FileReplacement() = default;
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Makes the temporary file for target. like: the file it replaces (its
  // mode and owner are taken over); null: a new file, mode newMode (less
  // the umask).
  bool Create(const std::string& target, const struct stat* like, mode_t newMode,
              std::string* error);
  bool Write(const char* data, size_t size, std::string* error);
  // Flushes the file to disk and closes it; then it can be read back.
  bool Finish(std::string* error);
  const std::string& temp() const { return temp_; }

  // Renames the temporary file over the target. expected: the file the
  // target was when its content was read (device, inode, size and
  // modification time must still match, else another program changed it
  // meanwhile and it is left as it is); null: the target must still be
  // absent (a file that appeared meanwhile is never replaced).
  bool Commit(const struct stat* expected, std::string* error);
  // Removes the temporary file (also done by the destructor).
  void Discard();

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  int lockFd_ = -1;  // holds the lock on the temporary file until the end
  bool finished_ = false;
};

// Removes what killed processes left in dir: temporary files of the form
// above that no live process holds.
void RemoveLeftovers(const std::string& dir);

}  // namespace wherewit_host
