// Scratch space for tests and benchmarks: a directory of their own, and
// whole files written and read in one call.
#pragma once

#include <sys/types.h>

#include <string>

namespace testkit {

// A fresh directory below the system's temporary directory ($TMPDIR, else
// /tmp), made by mkdtemp with mode 700, so that tests running side by side
// (ctest -j, repeats, another build) never share a path, and files written
// into it with mode 600 are private. It goes with all it holds when the
// object goes, also when the test failed or made something inside
// read-only. Throws std::runtime_error when it cannot be made.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "wherewit-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // The path of name inside the directory (name may hold slashes).
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Makes path hold exactly text, with exactly mode (the umask aside), making
// its parent directories first. False when it could not be written.
bool WriteFile(const std::string& path, const std::string& text, mode_t mode = 0600);

// The whole content of path; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace testkit
