/*
 * Creates a uniquely named directory, removes its tree on destruction after OpenUp has given the
 * owner's rights back, and writes or reads whole files.
 */
#include "testkit/TempDir.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace testkit {
namespace {

// Gives the owner every right on dir and the directories below it, so that
// what a test made read-only or unlistable can still be removed.
void OpenUp(const fs::path& dir) {
  std::error_code ec;
  // Done before the listing, since a directory without read and search rights cannot be walked.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // is_directory follows links, so they are skipped to leave directories outside the tree
    // unchanged.
    if (it->is_directory(ec) && !it->is_symlink(ec)) OpenUp(it->path());
  }
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so it needs a writable, terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    throw std::runtime_error("cannot make a temporary directory " + pattern + ": " +
                             std::strerror(errno));
  }
  path_ = buffer.data();
}

TempDir::~TempDir() {
  OpenUp(path_);
  std::error_code ec;
  fs::remove_all(path_, ec);
}

bool WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  std::error_code ec;
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent, ec);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  // open cuts the mode by the umask and ignores it for an existing file: 0644 under umask 077
  // would give 0600.
  bool ok = fchmod(fd, mode) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // close stands first in the test so that the descriptor is given back even after a failed write.
  return close(fd) == 0 && ok;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace testkit
