// Reading a small settings file that holds secrets.
#pragma once

#include <cstdint>

enum SettingsFileResult {
  kSettingsFileRead = 0,
  kSettingsFileMissing,     // no such file
  kSettingsFileUnreadable,  // cannot be opened or read; detail: the errno value
  kSettingsFileNotRegular,  // a directory, device or pipe
  kSettingsFileNotPrivate,  // POSIX: group or others may read or write it; detail: mode bits
  kSettingsFileNotOwned,    // POSIX: owned by another user than the effective one
  kSettingsFileTooLarge,    // more than kSettingsFileMaxBytes
  kSettingsFileNoMemory
};

constexpr uint32_t kSettingsFileMaxBytes = 65536;

// Reads the whole file at path into *text (new (std::nothrow) char[],
// NUL-terminated, *length bytes before the terminator; the caller clears it
// and frees it with delete[]).
//
// POSIX: the checks are made on the opened file (fstat), so the file that
// is checked is the file that is read: it must be a regular file owned by
// the effective user, and neither group nor others may have read or write
// permission. Windows: only readability is checked; the file's access
// control list is not examined.
//
// On any result other than kSettingsFileRead, *text is null and *detail
// holds the errno value or the mode bits named above (0 otherwise).
SettingsFileResult ReadSettingsFile(const char* path, char** text, uint32_t* length,
                                    uint32_t* detail) noexcept;
