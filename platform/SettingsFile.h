// Reading a small settings file that holds secrets.
#pragma once

#include <cstdint>

enum SettingsFileResult {
  kSettingsFileRead = 0,
  kSettingsFileMissing,     // no such file
  kSettingsFileUnreadable,  // cannot be opened or read; detail: the errno value
  kSettingsFileNotRegular,  // a directory, device or pipe
  kSettingsFileNotPrivate,  // POSIX: group or others may read or write it; detail: mode bits
  kSettingsFileNotOwned,    // POSIX: not owned by the effective user; Windows: not by the
                            // current user, SYSTEM or Administrators
  kSettingsFileTooLarge,    // more than kSettingsFileMaxBytes
  kSettingsFileNoMemory,
  // Windows only:
  kSettingsFileOpenToAll,       // a null DACL: everyone has full access
  kSettingsFileSharedAccess,    // an allow entry lets a broad group read or write it;
                                // detail: the SettingsFileGroup
  kSettingsFileNoAccessControl  // its security cannot be read; detail: the Windows
                                // error, or 0 when its file system keeps no ACLs
};

// The broad groups a Windows settings file must not grant access to.
enum SettingsFileGroup {
  kSettingsGroupEveryone = 1,        // S-1-1-0
  kSettingsGroupAuthenticatedUsers,  // S-1-5-11
  kSettingsGroupUsers,               // S-1-5-32-545
  kSettingsGroupGuests,              // S-1-5-32-546
  kSettingsGroupAnonymous            // S-1-5-7
};

constexpr uint32_t kSettingsFileMaxBytes = 65536;

// Reads the whole file at path into *text (new (std::nothrow) char[],
// NUL-terminated, *length bytes before the terminator; the caller clears it
// and frees it with delete[]).
//
// The checks are made on the opened file, so the file that is checked is
// the file that is read.
// POSIX (fstat): it must be a regular file owned by the effective user, and
// neither group nor others may have read or write permission.
// Windows (GetSecurityInfo on the open handle): it must be a disk file on a
// file system that keeps access control lists, owned by the current user,
// SYSTEM or Administrators, with a DACL (not a null one) in which no allow
// entry gives Everyone, Authenticated Users, Users, Guests or Anonymous
// read or write data access (or the right to change the DACL or owner).
//
// On any result other than kSettingsFileRead, *text is null and *detail
// holds the value named above (0 otherwise).
SettingsFileResult ReadSettingsFile(const char* path, char** text, uint32_t* length,
                                    uint32_t* detail) noexcept;
