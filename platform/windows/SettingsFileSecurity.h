// The access check of a Windows settings file on its security descriptor,
// apart from the file so that it can be tried on descriptors made in memory.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/SettingsFile.h"

// Judges a file's owner and DACL (as GetSecurityInfo gives them; a null
// dacl is a null DACL) for a process running as user:
// - kSettingsFileNotOwned unless the owner is user, SYSTEM or
//   Administrators;
// - kSettingsFileOpenToAll for a null DACL;
// - kSettingsFileSharedAccess, *detail the SettingsFileGroup, for the first
//   allow entry that applies to the file itself and gives a broad group
//   read or write data access, GENERIC_READ/WRITE/ALL, WRITE_DAC or
//   WRITE_OWNER;
// - kSettingsFileRead otherwise. Deny entries are not weighed against
//   allow entries: an allow entry for a broad group refuses the file even
//   when an earlier deny entry would take its effect away.
SettingsFileResult CheckSettingsFileSecurity(PSID owner, PACL dacl, PSID user,
                                             uint32_t* detail) noexcept;
