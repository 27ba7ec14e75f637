// The Windows access check of the signing settings file, under Wine or
// Windows:
//
//   wherewit-win32-settings DIRECTORY
//
// 1. CheckSettingsFileSecurity on security descriptors written in SDDL, one
//    row per case (owner, null DACL, broad groups and the rights that
//    count, entries that must not count).
// 2. ReadSettingsFile on the files run-under-wine.sh makes in DIRECTORY (a
//    Windows path; see CheckFiles), a missing file and the NUL device.
// Exit status 0 when every check holds, 1 when one fails, 2 for bad
// arguments or set-up.
#include <windows.h>
// (after windows.h)
#include <aclapi.h>
#include <sddl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/SettingsFile.h"
#include "platform/windows/SettingsFileSecurity.h"

namespace {

int g_failures = 0;

void Check(bool ok, const std::string& what, const std::string& got) {
  std::fprintf(stderr, "%s  %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(),
               ok || got.empty() ? "" : "; got: ", ok ? "" : got.c_str());
  if (!ok) ++g_failures;
}

std::string Outcome(SettingsFileResult result, uint32_t detail) {
  return "result " + std::to_string(result) + ", detail " + std::to_string(detail);
}

// The process's user does not matter for the table: it names its own.
const char kUser[] = "S-1-5-21-1-2-3-1001";
const char kOther[] = "S-1-5-21-1-2-3-1002";
// The private DACL every row starts from.
const std::string kPrivate = "D:P(A;;FA;;;" + std::string(kUser) + ")(A;;FA;;;SY)(A;;FA;;;BA)";

struct DescriptorCase {
  const char* name;
  std::string sddl;
  SettingsFileResult wanted;
  uint32_t wantedDetail;
};

void CheckDescriptors() {
  const std::string own = "O:" + std::string(kUser);
  const DescriptorCase cases[] = {
      {"owner-only DACL", own + kPrivate, kSettingsFileRead, 0},
      {"owned by SYSTEM", "O:SY" + kPrivate, kSettingsFileRead, 0},
      {"owned by Administrators", "O:BA" + kPrivate, kSettingsFileRead, 0},
      {"owned by another user", "O:" + std::string(kOther) + kPrivate, kSettingsFileNotOwned, 0},
      {"empty DACL (only the owner's implicit rights)", own + "D:P", kSettingsFileRead, 0},
      // No "D:" part: no DACL, which is how GetSecurityInfo hands over a
      // null DACL (Wine reads "D:NO_ACCESS_CONTROL" as an empty one).
      {"null DACL", own, kSettingsFileOpenToAll, 0},
      {"Everyone: FILE_GENERIC_READ", own + kPrivate + "(A;;FR;;;WD)", kSettingsFileSharedAccess,
       kSettingsGroupEveryone},
      {"Authenticated Users: GENERIC_READ", own + kPrivate + "(A;;GR;;;AU)",
       kSettingsFileSharedAccess, kSettingsGroupAuthenticatedUsers},
      {"Users: read and execute (as under Program Files)", own + kPrivate + "(A;;0x1200a9;;;BU)",
       kSettingsFileSharedAccess, kSettingsGroupUsers},
      {"Users: FILE_WRITE_DATA alone", own + kPrivate + "(A;;0x2;;;BU)", kSettingsFileSharedAccess,
       kSettingsGroupUsers},
      {"Guests: GENERIC_ALL", own + kPrivate + "(A;;GA;;;BG)", kSettingsFileSharedAccess,
       kSettingsGroupGuests},
      {"Anonymous: FILE_APPEND_DATA alone", own + kPrivate + "(A;;0x4;;;AN)",
       kSettingsFileSharedAccess, kSettingsGroupAnonymous},
      {"Everyone: WRITE_DAC alone", own + kPrivate + "(A;;WD;;;WD)", kSettingsFileSharedAccess,
       kSettingsGroupEveryone},
      {"Everyone: GENERIC_WRITE, first entry", own + "D:P(A;;GW;;;WD)" + kPrivate.substr(3),
       kSettingsFileSharedAccess, kSettingsGroupEveryone},
      {"Everyone: attributes, READ_CONTROL and SYNCHRONIZE only",
       own + kPrivate + "(A;;0x120080;;;WD)", kSettingsFileRead, 0},
      {"Everyone: a deny entry", own + kPrivate + "(D;;FA;;;WD)", kSettingsFileRead, 0},
      {"Everyone: inherit-only (for children, not the file)", own + kPrivate + "(A;OICIIO;FA;;;WD)",
       kSettingsFileRead, 0},
      {"another named user may read (only broad groups are refused)",
       own + kPrivate + "(A;;FR;;;" + kOther + ")", kSettingsFileRead, 0},
  };
  PSID user = nullptr;
  if (!ConvertStringSidToSidA(kUser, &user)) {
    Check(false, "ConvertStringSidToSidA", std::to_string(GetLastError()));
    return;
  }
  for (const DescriptorCase& c : cases) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(c.sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
      Check(false, c.name, "SDDL not accepted (error " + std::to_string(GetLastError()) + ")");
      continue;
    }
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    uint32_t detail = 99;
    const SettingsFileResult got =
        CheckSettingsFileSecurity(owner, present ? dacl : nullptr, user, &detail);
    Check(got == c.wanted && detail == c.wantedDetail, std::string("descriptor: ") + c.name,
          Outcome(got, detail));
    LocalFree(descriptor);
  }

  // Object entries (GUIDs before the SID; Wine's SDDL parser has no "OA").
  struct ObjectCase {
    const char* name;
    const char* sid;
    bool withObjectType;
    uint32_t wantedDetail;
  };
  const ObjectCase objectCases[] = {
      {"Everyone: read in an object entry", "S-1-1-0", false, kSettingsGroupEveryone},
      {"Users: read in an object entry with an object type", "S-1-5-32-545", true,
       kSettingsGroupUsers},
  };
  for (const ObjectCase& c : objectCases) {
    union {
      ACL acl;
      BYTE bytes[256];
    } buffer;
    // The entry by hand (Wine's AddAccessAllowedObjectAce is a stub):
    // header, mask, flags, the object type when present, the SID.
    union {
      ACE_HEADER header;
      BYTE bytes[128];
    } entry = {};
    const GUID type = {
        0xbf967aba, 0x0de6, 0x11d0, {0xa2, 0x85, 0x00, 0xaa, 0x00, 0x30, 0x49, 0xe2}};
    PSID group = nullptr;
    bool made = ConvertStringSidToSidA(c.sid, &group) &&
                InitializeAcl(&buffer.acl, sizeof buffer, ACL_REVISION_DS) &&
                AddAccessAllowedAce(&buffer.acl, ACL_REVISION_DS, FILE_ALL_ACCESS, user);
    if (made) {
      size_t size = sizeof(ACE_HEADER);
      const DWORD mask = FILE_GENERIC_READ;
      const DWORD flags = c.withObjectType ? ACE_OBJECT_TYPE_PRESENT : 0;
      std::memcpy(entry.bytes + size, &mask, sizeof mask);
      size += sizeof mask;
      std::memcpy(entry.bytes + size, &flags, sizeof flags);
      size += sizeof flags;
      if (c.withObjectType) {
        std::memcpy(entry.bytes + size, &type, sizeof type);
        size += sizeof type;
      }
      std::memcpy(entry.bytes + size, group, GetLengthSid(group));
      size += GetLengthSid(group);
      entry.header.AceType = ACCESS_ALLOWED_OBJECT_ACE_TYPE;
      entry.header.AceSize = static_cast<WORD>(size);
      made = AddAce(&buffer.acl, ACL_REVISION_DS, MAXDWORD, entry.bytes, static_cast<DWORD>(size));
    }
    uint32_t detail = 99;
    const SettingsFileResult got =
        made ? CheckSettingsFileSecurity(user, &buffer.acl, user, &detail) : kSettingsFileRead;
    Check(made && got == kSettingsFileSharedAccess && detail == c.wantedDetail,
          std::string("descriptor: ") + c.name,
          made ? Outcome(got, detail)
               : "ACL not made (error " + std::to_string(GetLastError()) + ")");
    if (group) LocalFree(group);
  }
  LocalFree(user);
}

// Grants Everyone read access to the file at path, beside the entries it
// has. (Under Wine a DACL set on a file only ever opens it: Wine keeps the
// file's DACL as Unix mode bits and sets rwxrwxr-x.)
bool GrantEveryoneRead(const std::string& path) {
  PACL old = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &old, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  PACL dacl = nullptr;
  bool ok = AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
  if (ok) {
    EXPLICIT_ACCESSA access = {};
    access.grfAccessPermissions = FILE_GENERIC_READ;
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    access.Trustee.ptstrName = static_cast<char*>(everyone);
    ok = SetEntriesInAclA(1, &access, old, &dacl) == ERROR_SUCCESS &&
         SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                               nullptr) == ERROR_SUCCESS;
  }
  if (dacl) LocalFree(dacl);
  if (everyone) FreeSid(everyone);
  LocalFree(descriptor);
  return ok;
}

// The files run-under-wine.sh makes in the directory: private.ini (mode
// 600: under Wine a DACL for the owner and SYSTEM), world.ini (mode 644:
// Wine adds an Everyone entry with read access) and granted.ini (mode 600,
// opened here with GrantEveryoneRead). Each holds kText.
const char kText[] = "# not real settings\n";

void CheckFiles(const std::string& directory) {
  const bool granted = GrantEveryoneRead(directory + "\\granted.ini");
  Check(granted, "granting Everyone read access with SetNamedSecurityInfoA",
        std::to_string(GetLastError()));

  struct FileCase {
    const char* name;
    std::string path;
    SettingsFileResult wanted;
    uint32_t wantedDetail;
  };
  const FileCase cases[] = {
      {"a file private to its owner is read", directory + "\\private.ini", kSettingsFileRead, 0},
      {"a file Everyone may read (mode 644) is refused", directory + "\\world.ini",
       kSettingsFileSharedAccess, kSettingsGroupEveryone},
      {"a file granted to Everyone through its DACL is refused", directory + "\\granted.ini",
       kSettingsFileSharedAccess, kSettingsGroupEveryone},
      {"a missing file", directory + "\\no-such-settings.ini", kSettingsFileMissing, ENOENT},
      {"the NUL device", "NUL", kSettingsFileNotRegular, 0},
  };
  for (const FileCase& c : cases) {
    if (c.path == directory + "\\granted.ini" && !granted) continue;
    char* text = nullptr;
    uint32_t length = 0;
    uint32_t detail = 99;
    const SettingsFileResult got = ReadSettingsFile(c.path.c_str(), &text, &length, &detail);
    const bool textRight = c.wanted == kSettingsFileRead
                               ? text && length == sizeof kText - 1 && std::strcmp(text, kText) == 0
                               : !text && length == 0;
    Check(got == c.wanted && detail == c.wantedDetail && textRight, std::string("file: ") + c.name,
          Outcome(got, detail) + (textRight ? "" : ", wrong text"));
    delete[] text;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  CheckDescriptors();
  CheckFiles(argv[1]);
  std::fprintf(
      stderr,
      g_failures == 0 ? "settings file checks: all passed\n" : "settings file checks: %d failed\n",
      g_failures);
  return g_failures == 0 ? 0 : 1;
}
