// Windows: the file is opened, and its owner and DACL are read from the
// open handle before a byte of it is read, so the file checked is the file
// read (see platform/windows/SettingsFileSecurity.h for the rule).
#include "platform/SettingsFile.h"

#include <windows.h>
// (after windows.h)
#include <aclapi.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/windows/SettingsFileSecurity.h"

namespace {

// A well-known SID of at most two sub-authorities, in fixed storage.
struct KnownSid {
  SID_IDENTIFIER_AUTHORITY authority;
  BYTE count;
  DWORD sub[2];
};

// The SID's bytes: revision 1, the count, the authority, the parts.
struct SidBytes {
  union {
    SID sid;
    BYTE bytes[SECURITY_MAX_SID_SIZE];
  };
};

bool Matches(PSID sid, const KnownSid& known) {
  if (!sid || !IsValidSid(sid)) return false;
  if (*GetSidSubAuthorityCount(sid) != known.count) return false;
  if (std::memcmp(GetSidIdentifierAuthority(sid), &known.authority, sizeof known.authority) != 0)
    return false;
  for (BYTE i = 0; i < known.count; ++i) {
    if (*GetSidSubAuthority(sid, i) != known.sub[i]) return false;
  }
  return true;
}

const KnownSid kSystem = {SECURITY_NT_AUTHORITY, 1, {SECURITY_LOCAL_SYSTEM_RID, 0}};
const KnownSid kAdministrators = {
    SECURITY_NT_AUTHORITY, 2, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}};

struct BroadGroup {
  KnownSid sid;
  SettingsFileGroup group;
};

const BroadGroup kBroadGroups[] = {
    {{SECURITY_WORLD_SID_AUTHORITY, 1, {SECURITY_WORLD_RID, 0}}, kSettingsGroupEveryone},
    {{SECURITY_NT_AUTHORITY, 1, {SECURITY_AUTHENTICATED_USER_RID, 0}},
     kSettingsGroupAuthenticatedUsers},
    {{SECURITY_NT_AUTHORITY, 2, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS}},
     kSettingsGroupUsers},
    {{SECURITY_NT_AUTHORITY, 2, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_GUESTS}},
     kSettingsGroupGuests},
    {{SECURITY_NT_AUTHORITY, 1, {SECURITY_ANONYMOUS_LOGON_RID, 0}}, kSettingsGroupAnonymous},
};

// Rights that read or change the contents, or that let the holder give
// itself those rights.
constexpr DWORD kDataRights = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_READ |
                              GENERIC_WRITE | GENERIC_ALL | WRITE_DAC | WRITE_OWNER;

// The SID of the thread's token (when it impersonates) or the process's,
// copied into *out.
bool CurrentUser(SidBytes* out) {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
      !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return false;
  }
  union {
    TOKEN_USER user;
    BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } info{};
  DWORD size = 0;
  const bool ok = GetTokenInformation(token, TokenUser, &info, sizeof info, &size) &&
                  CopySid(sizeof out->bytes, &out->sid, info.user.User.Sid);
  CloseHandle(token);
  return ok;
}

// kSettingsFileRead when the open file's volume keeps ACLs and its owner
// and DACL pass CheckSettingsFileSecurity.
SettingsFileResult CheckHandle(HANDLE handle, uint32_t* detail) {
  DWORD flags = 0;
  if (GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
      !(flags & FILE_PERSISTENT_ACLS)) {
    *detail = 0;
    return kSettingsFileNoAccessControl;
  }
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      &owner, nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    *detail = static_cast<uint32_t>(error);
    return kSettingsFileNoAccessControl;
  }
  SidBytes user{};
  SettingsFileResult result;
  if (!CurrentUser(&user)) {
    const DWORD tokenError = GetLastError();
    *detail = tokenError ? static_cast<uint32_t>(tokenError) : ERROR_NO_TOKEN;
    result = kSettingsFileNoAccessControl;
  } else {
    result = CheckSettingsFileSecurity(owner, dacl, &user.sid, detail);
  }
  LocalFree(descriptor);
  return result;
}

// The SID and the mask of an allow entry; null for any other kind. The
// object kinds (GUIDs before the SID) are not used on files, but an entry
// of that kind without an object type grants like a plain one.
PSID AllowedSid(const ACE_HEADER* header, ACCESS_MASK* mask) {
  switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
      // Both start with the header, the mask and the SID.
      const auto* allow = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
      *mask = allow->Mask;
      return const_cast<DWORD*>(&allow->SidStart);
    }
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
      const auto* allow = reinterpret_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(header);
      *mask = allow->Mask;
      const BYTE* sid = reinterpret_cast<const BYTE*>(&allow->ObjectType);
      if (allow->Flags & ACE_OBJECT_TYPE_PRESENT) sid += sizeof(GUID);
      if (allow->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) sid += sizeof(GUID);
      return const_cast<BYTE*>(sid);
    }
  }
  return nullptr;
}

SettingsFileResult Fail(std::FILE* file, SettingsFileResult result, uint32_t* detail) {
  std::fclose(file);
  if (result == kSettingsFileNotRegular || result == kSettingsFileNoMemory) *detail = 0;
  return result;
}

}  // namespace

SettingsFileResult CheckSettingsFileSecurity(PSID owner, PACL dacl, PSID user,
                                             uint32_t* detail) noexcept {
  *detail = 0;
  const bool ownerIsUser =
      owner && user && IsValidSid(owner) && IsValidSid(user) && EqualSid(owner, user);
  if (!ownerIsUser && !Matches(owner, kSystem) && !Matches(owner, kAdministrators)) {
    return kSettingsFileNotOwned;
  }
  if (!dacl) return kSettingsFileOpenToAll;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) {
      // An entry that cannot be looked at may be the one that opens it.
      *detail = static_cast<uint32_t>(GetLastError());
      if (!*detail) *detail = ERROR_INVALID_ACL;
      return kSettingsFileNoAccessControl;
    }
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // for children only
    ACCESS_MASK mask = 0;
    PSID sid = AllowedSid(header, &mask);
    if (!sid || !(mask & kDataRights)) continue;
    for (const BroadGroup& broad : kBroadGroups) {
      if (Matches(sid, broad.sid)) {
        *detail = broad.group;
        return kSettingsFileSharedAccess;
      }
    }
  }
  return kSettingsFileRead;
}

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
  const intptr_t os = _get_osfhandle(_fileno(file));
  HANDLE handle = reinterpret_cast<HANDLE>(os);  // NOLINT(performance-no-int-to-ptr): CRT handle
  // A console, the NUL device or a pipe is no settings file.
  if (os == -1 || GetFileType(handle) != FILE_TYPE_DISK) {
    return Fail(file, kSettingsFileNotRegular, detail);
  }
  const SettingsFileResult security = CheckHandle(handle, detail);
  if (security != kSettingsFileRead) return Fail(file, security, detail);

  char* buffer = new (std::nothrow) char[kSettingsFileMaxBytes + 2];
  if (!buffer) return Fail(file, kSettingsFileNoMemory, detail);
  // Up to one byte more than the limit, to tell a file that is too large.
  const size_t used = std::fread(buffer, 1, kSettingsFileMaxBytes + 1, file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed || used > kSettingsFileMaxBytes) {
    std::memset(buffer, 0, used);
    delete[] buffer;
    *detail = failed ? EIO : 0;
    return failed ? kSettingsFileUnreadable : kSettingsFileTooLarge;
  }
  buffer[used] = '\0';
  *text = buffer;
  *length = static_cast<uint32_t>(used);
  return kSettingsFileRead;
}
