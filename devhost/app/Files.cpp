// Whole files: reading one, and writing one that only its owner may read.
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "devhost/app/App.h"

namespace wherewit_host {

// Loads a file into a string and stores a string as an owner-only file; both return false and
// describe the failure in *error, and the reader sets *text only after the whole stream was
// copied, so a failed read leaves the caller's string as it was.
bool ReadWholeFile(const std::string& path, std::string* text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = Printable(path) + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) {
    *error = Printable(path) + ": read error";
    return false;
  }
  *text = s.str();
  return true;
}

bool WritePrivateFile(const std::string& path, const std::string& text, std::string* error) {
  const std::string temp = path + ".tmp";
  ::unlink(temp.c_str());
  // O_EXCL insists on creating the file, so mode 0600 holds from the first byte; a leftover temp
  // file would make this fail, hence the unlink before.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = Printable(temp) + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  // write may take fewer bytes than asked: if 4 of 10 go out, the next call starts at offset 4
  // with 6 left.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = Printable(temp) + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    *error = Printable(path) + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace wherewit_host
