// Windows: the file is only opened and read. Who else may read it is
// governed by its access control list, which is not examined here; keep the
// file in a directory only the user (and administrators) can read.
#include "platform/SettingsFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

SettingsFileResult ReadSettingsFile(const char* path, char** text, uint32_t* length,
                                    uint32_t* detail) noexcept {
  *text = nullptr;
  *length = 0;
  *detail = 0;
  std::FILE* file = std::fopen(path, "rb");
  if (!file) {
    const int error = errno;
    *detail = static_cast<uint32_t>(error);
    return error == ENOENT ? kSettingsFileMissing : kSettingsFileUnreadable;
  }
  char* buffer = new (std::nothrow) char[kSettingsFileMaxBytes + 2];
  if (!buffer) {
    std::fclose(file);
    return kSettingsFileNoMemory;
  }
  const size_t used = std::fread(buffer, 1, kSettingsFileMaxBytes + 1, file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed || used > kSettingsFileMaxBytes) {
    std::memset(buffer, 0, used);
    delete[] buffer;
    return failed ? kSettingsFileUnreadable : kSettingsFileTooLarge;
  }
  buffer[used] = '\0';
  *text = buffer;
  *length = static_cast<uint32_t>(used);
  return kSettingsFileRead;
}
