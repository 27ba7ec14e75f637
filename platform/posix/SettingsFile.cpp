/*
 * Opens the path once and works on that descriptor from then on. The checks run in the order type,
 * owner, permission bits, size, and the first to fail decides the result. The buffer is allocated
 * only after they pass, and a later failure zeroes the bytes read before freeing it.
 */
#include "platform/SettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace {

// Callers pass errno as an argument, so its value is taken before close can change it.
SettingsFileResult Fail(int fd, SettingsFileResult result, uint32_t value, uint32_t* detail) {
  if (fd >= 0) close(fd);
  *detail = value;
  return result;
}

}  // namespace

SettingsFileResult ReadSettingsFile(const char* path, char** text, uint32_t* length,
                                    uint32_t* detail) noexcept {
  *text = nullptr;
  *length = 0;
  *detail = 0;
  // O_NONBLOCK: a pipe at the path must not block the open; it is refused
  // below as not a regular file.
  const int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return Fail(-1, error == ENOENT ? kSettingsFileMissing : kSettingsFileUnreadable,
                static_cast<uint32_t>(error), detail);
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    return Fail(fd, kSettingsFileUnreadable, static_cast<uint32_t>(errno), detail);
  }
  if (!S_ISREG(info.st_mode)) return Fail(fd, kSettingsFileNotRegular, 0, detail);
  if (info.st_uid != geteuid()) return Fail(fd, kSettingsFileNotOwned, 0, detail);
  if (info.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) {
    return Fail(fd, kSettingsFileNotPrivate, static_cast<uint32_t>(info.st_mode & 07777), detail);
  }
  if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > kSettingsFileMaxBytes) {
    return Fail(fd, kSettingsFileTooLarge, 0, detail);
  }

  // Read up to one byte more than the limit, in case the file grew.
  char* buffer = new (std::nothrow) char[kSettingsFileMaxBytes + 2];
  if (!buffer) return Fail(fd, kSettingsFileNoMemory, 0, detail);
  size_t used = 0;
  // One read may return less than asked for, so the loop runs until end of file or 65537 bytes.
  // The request shrinks as used grows and stops short of the buffer's last byte, which is left for
  // the terminator.
  while (used <= kSettingsFileMaxBytes) {
    const ssize_t got = read(fd, buffer + used, kSettingsFileMaxBytes + 1 - used);
    if (got < 0) {
      // A signal came before any data; used is unchanged, so the same read is repeated.
      if (errno == EINTR) continue;
      const int error = errno;
      std::memset(buffer, 0, used);
      delete[] buffer;
      return Fail(fd, kSettingsFileUnreadable, static_cast<uint32_t>(error), detail);
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  close(fd);
  // Exactly 65536 bytes still pass; 65537 means the file held more than fstat reported.
  if (used > kSettingsFileMaxBytes) {
    std::memset(buffer, 0, used);
    delete[] buffer;
    *detail = 0;
    return kSettingsFileTooLarge;
  }
  buffer[used] = '\0';
  *text = buffer;
  *length = static_cast<uint32_t>(used);
  return kSettingsFileRead;
}
