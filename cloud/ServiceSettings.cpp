/*
 * Turns a small "key = value" text into fixed-size storage and keeps one loaded copy for the whole
 * process. Loading picks a path, reads the file into a temporary buffer, parses it line by line
 * and zeroes the buffer. Parsing stops at the first problem and stores the reason, so callers get
 * either a complete set or a cleared one. The first request for the keys, or for whether they are
 * usable, triggers the load. The key set handed out points into that process-wide object, which
 * therefore has to stay where it is.
 */
#include "cloud/ServiceSettings.h"

#include <mbedtls/platform_util.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "log/LogSafeText.h"
#include "platform/ModulePath.h"
#include "platform/SettingsFile.h"

namespace {

const char kSettingsFileName[] = "wherewit.ini";
const char kSettingsVariable[] = "WHEREWIT_SETTINGS";

// One stretch of the settings text.
struct Span {
  // Half-open and borrowed: begin is the first character, end is one past the last. The text is
  // not null-terminated at end, so string functions must not be used on it.
  const char* begin;
  const char* end;
  size_t Length() const { return static_cast<size_t>(end - begin); }
  bool Is(const char* word) const {
    // The lengths are compared first, so memcmp never reads past the shorter text.
    return Length() == std::strlen(word) && std::memcmp(begin, word, Length()) == 0;
  }
};

bool IsSpace(char c) {
  // The cast matters: isspace is undefined for a negative char, which a non-ASCII byte is where
  // char is signed.
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Both loops stop when the ends meet, so a stretch of nothing but spaces becomes an empty one. A
// carriage return counts as space, so files with Windows line ends parse the same.
Span Trim(Span s) {
  while (s.begin < s.end && IsSpace(*s.begin)) ++s.begin;
  while (s.end > s.begin && IsSpace(s.end[-1])) --s.end;
  return s;
}

// Only s is lower-cased, so word must already be in lower case.
bool EqualsIgnoringCase(Span s, const char* word) {
  if (s.Length() != std::strlen(word)) return false;
  for (size_t i = 0; i < s.Length(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s.begin[i])) != word[i]) return false;
  }
  return true;
}

#if defined(__GNUC__)
// Has the compiler check the arguments from the fourth on against the format, which is the third.
__attribute__((format(printf, 3, 4)))
#endif
void Problem(SettingsProblem* problem, uint32_t line, const char* format, ...) {
  // Leaves 20 bytes for the line prefix. "line ", up to 10 digits and ": " take 17, so 17 + 179
  // characters and the terminator make 197, within the 200 of reason.
  char text[sizeof problem->reason - 20];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Lines are counted from 1; 0 marks a problem that belongs to no single line.
  if (line) {
    std::snprintf(problem->reason, sizeof problem->reason, "line %u: %s", line, text);
  } else {
    std::snprintf(problem->reason, sizeof problem->reason, "%s", text);
  }
}

// Keys: exactly the length, printable ASCII without spaces.
bool CheckKey(Span value, const char* name, uint32_t length, SettingsProblem* problem,
              uint32_t line) {
  // The caller copies exactly this many characters after success, so the test must be for
  // equality. The message gives the length found and leaves the value out.
  if (value.Length() != length) {
    Problem(problem, line, "%s must be %u characters long, found %u", name, length,
            static_cast<uint32_t>(value.Length()));
    return false;
  }
  for (const char* p = value.begin; p < value.end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // The ends are already trimmed, so this catches a space, control character or non-ASCII byte
    // inside the value.
    if (c < 0x21 || c > 0x7e) {
      Problem(problem, line, "%s must be printable ASCII without spaces", name);
      return false;
    }
  }
  return true;
}

bool IsHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' ||
         c == '[' || c == ']' || c == '_';
}

// Accepted names are written to settings at once, so a failure can leave some of them behind; the
// parser clears them. An empty value is reported as host 1 being empty, and "a,,b" as host 2.
bool ParseHosts(Span value, ServiceSettings* settings, SettingsProblem* problem, uint32_t line) {
  int count = 0;
  const char* p = value.begin;
  for (;;) {
    const char* comma = p;
    while (comma < value.end && *comma != ',') ++comma;
    const Span name = Trim(Span{p, comma});
    // Names past the sixth are counted but neither checked nor stored. This keeps the copy inside
    // the array and lets the last message give the true total, such as "found 8".
    if (count < kServiceHostCount) {
      if (name.Length() == 0) {
        Problem(problem, line, "service_hosts: host %d is empty", count + 1);
        return false;
      }
      if (name.Length() > kServiceHostMaxLength) {
        Problem(problem, line, "service_hosts: host %d is longer than %u characters", count + 1,
                kServiceHostMaxLength);
        return false;
      }
      for (const char* c = name.begin; c < name.end; ++c) {
        if (!IsHostCharacter(*c)) {
          Problem(problem, line, "service_hosts: host %d is not a lower-case host name", count + 1);
          return false;
        }
      }
      // The longest accepted name, 253 characters, plus its terminator fills the 254-byte row
      // exactly.
      std::memcpy(settings->serviceHosts[count], name.begin, name.Length());
      settings->serviceHosts[count][name.Length()] = '\0';
    }
    ++count;
    // Tested after counting, so a trailing comma adds one empty name: six names and a final comma
    // give 7 and are refused.
    if (comma >= value.end) break;
    p = comma + 1;
  }
  if (count != kServiceHostCount) {
    Problem(problem, line, "service_hosts must name %d hosts separated by commas, found %d",
            kServiceHostCount, count);
    return false;
  }
  return true;
}

// What a refused Windows settings file should be given instead.
const char kGrantOwnerOnly[] = "allow only its owner, SYSTEM and Administrators";

const char* GroupName(uint32_t group) {
  switch (group) {
    case kSettingsGroupEveryone:
      return "Everyone";
    case kSettingsGroupAuthenticatedUsers:
      return "Authenticated Users";
    case kSettingsGroupUsers:
      return "Users";
    case kSettingsGroupGuests:
      return "Guests";
    case kSettingsGroupAnonymous:
      return "Anonymous";
  }
  return "a broad group";
}

}  // namespace

// The pointers are good only while this object lives at the same address. After Clear they read as
// empty texts.
SigningKeys ServiceSettings::Keys() const noexcept {
  SigningKeys keys{};
  keys.serviceKey = serviceKey;
  keys.fallbackKey = fallbackKey;
  for (int i = 0; i < kServiceHostCount; ++i) keys.serviceHosts[i] = serviceHosts[i];
  return keys;
}

void ServiceSettings::Clear() noexcept {
  // Unlike a plain memset, this call is not optimised away when the object is about to die. The
  // object is made of char arrays only, so zero bytes leave every text empty.
  mbedtls_platform_zeroize(this, sizeof *this);
}

bool ParseServiceSettings(const char* text, uint32_t length, ServiceSettings* settings,
                          SettingsProblem* problem) noexcept {
  // Also supplies the terminators: the key copies below write 50 and 6 characters without one and
  // rely on the zero already in the last byte.
  settings->Clear();
  problem->reason[0] = '\0';
  if (!text) {
    Problem(problem, 0, "no text");
    return false;
  }
  bool haveServiceKey = false;
  bool haveFallbackKey = false;
  bool haveHosts = false;
  bool ok = true;
  const char* end = text + length;
  uint32_t lineNumber = 0;
  for (const char* p = text; ok && p < end;) {
    // The search is bounded by length, so the text needs no terminator. A last line without a line
    // feed runs to the end.
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!eol) eol = end;
    const Span line = Trim(Span{p, eol});
    p = eol + 1;
    ++lineNumber;

    // A comment mark counts only at the start of a line; after a value it is part of that value.
    // Skipped lines are already counted, so reported numbers match the file.
    if (line.Length() == 0 || *line.begin == '#' || *line.begin == ';') continue;
    if (*line.begin == '[') {
      // The section line is optional, may be repeated and changes no state.
      if (EqualsIgnoringCase(line, "[wherewit]")) continue;
      Problem(problem, lineNumber, "unknown section (only [wherewit] is allowed)");
      ok = false;
      break;
    }
    // The first "=" splits the line, so a value may itself contain "=".
    const char* equals = static_cast<const char*>(std::memchr(line.begin, '=', line.Length()));
    if (!equals) {
      Problem(problem, lineNumber, "expected \"key = value\"");
      ok = false;
      break;
    }
    // The key name is never echoed: a line that lacks its name may begin
    // with part of a key value.
    const Span key = Trim(Span{line.begin, equals});
    const Span value = Trim(Span{equals + 1, line.end});
    // Does two jobs: the flag it points to detects a repeated key, and its address selects the
    // value's check further down.
    bool* seen = nullptr;
    const char* name = nullptr;
    if (key.Is("service_key")) {
      seen = &haveServiceKey;
      name = "service_key";
    } else if (key.Is("fallback_key")) {
      seen = &haveFallbackKey;
      name = "fallback_key";
    } else if (key.Is("service_hosts")) {
      seen = &haveHosts;
      name = "service_hosts";
    } else {
      Problem(problem, lineNumber,
              "unknown key (the keys are service_key, fallback_key and service_hosts)");
      ok = false;
      break;
    }
    // A repeat is refused even when both values are equal.
    if (*seen) {
      Problem(problem, lineNumber, "%s given twice", name);
      ok = false;
      break;
    }
    *seen = true;
    if (seen == &haveServiceKey) {
      ok = CheckKey(value, name, kServiceKeyLength, problem, lineNumber);
      if (ok) std::memcpy(settings->serviceKey, value.begin, kServiceKeyLength);
    } else if (seen == &haveFallbackKey) {
      ok = CheckKey(value, name, kFallbackKeyLength, problem, lineNumber);
      if (ok) std::memcpy(settings->fallbackKey, value.begin, kFallbackKeyLength);
    } else {
      ok = ParseHosts(value, settings, problem, lineNumber);
    }
  }
  // Looked at only when every line parsed, so an earlier reason is not overwritten. With several
  // keys absent, just the first in this order is named.
  if (ok) {
    const char* missing = !haveServiceKey    ? "service_key"
                          : !haveFallbackKey ? "fallback_key"
                          : !haveHosts       ? "service_hosts"
                                             : nullptr;
    if (missing) {
      Problem(problem, 0, "%s missing", missing);
      ok = false;
    }
  }
  // A key or some hosts may already be stored when a later line fails; callers must not see a
  // partial set.
  if (!ok) settings->Clear();
  return ok;
}

bool LoadServiceSettings(const char* path, ServiceSettings* settings,
                         SettingsProblem* problem) noexcept {
  settings->Clear();
  problem->reason[0] = '\0';
  if (!path) {
    Problem(problem, 0, "no path");
    return false;
  }
  char* text = nullptr;
  uint32_t length = 0;
  // Its meaning depends on the result: an errno value, the mode bits, the group found or a Windows
  // error code.
  uint32_t detail = 0;
  switch (ReadSettingsFile(path, &text, &length, &detail)) {
    case kSettingsFileRead:
      break;
    case kSettingsFileMissing:
      Problem(problem, 0, "no such file");
      return false;
    case kSettingsFileUnreadable:
      Problem(problem, 0, "cannot be read (%s)", std::strerror(static_cast<int>(detail)));
      return false;
    case kSettingsFileNotRegular:
      Problem(problem, 0, "not a regular file");
      return false;
    case kSettingsFileNotPrivate:
      // The mask keeps the permission bits only: a mode of 0100644 is shown as 644.
      Problem(problem, 0,
              "group or others may read or write it (mode %03o); it holds the signing keys: "
              "chmod 600 it",
              detail & 0777u);
      return false;
    case kSettingsFileNotOwned:
#if defined(_WIN32)
      Problem(problem, 0, "not owned by the current user, SYSTEM or Administrators");
#else
      Problem(problem, 0, "not owned by the current user");
#endif
      return false;
    case kSettingsFileOpenToAll:
      Problem(problem, 0,
              "it has a null DACL, so everyone may read and change it; it holds the signing "
              "keys: %s",
              kGrantOwnerOnly);
      return false;
    case kSettingsFileSharedAccess:
      Problem(problem, 0,
              "its access control list lets %s read or write it; it holds the signing keys: %s",
              GroupName(detail), kGrantOwnerOnly);
      return false;
    case kSettingsFileNoAccessControl:
      // Zero stands for a file system without access control lists; other values are shown as the
      // Windows error.
      if (detail == 0) {
        Problem(problem, 0,
                "its file system keeps no access control lists (FAT?), so anyone may read it; "
                "keep it on NTFS, private to its owner");
      } else {
        Problem(problem, 0, "its access control list cannot be read (Windows error %u)", detail);
      }
      return false;
    case kSettingsFileTooLarge:
      Problem(problem, 0, "larger than %u bytes", kSettingsFileMaxBytes);
      return false;
    case kSettingsFileNoMemory:
      Problem(problem, 0, "out of memory while reading it");
      return false;
  }
  const bool ok = ParseServiceSettings(text, length, settings, problem);
  // Done whether or not parsing succeeded, and before the delete, while the buffer is still ours.
  // The settings hold copies, so nothing points into it.
  mbedtls_platform_zeroize(text, length);
  delete[] text;
  return ok;
}

char* ServiceSettingsPath() noexcept {
  const char* fromEnvironment = std::getenv(kSettingsVariable);
  // A variable set to empty text counts as unset.
  if (fromEnvironment && *fromEnvironment) {
    const size_t n = std::strlen(fromEnvironment);
    // Copied because getenv's text belongs to the environment, while the caller frees the result
    // with delete[]. When memory runs out the result is null, with no fall back to the module's
    // directory.
    char* path = new (std::nothrow) char[n + 1];
    if (path) std::memcpy(path, fromEnvironment, n + 1);
    return path;
  }
  return PathBesideModule(kSettingsFileName);
}

namespace {

// The process's settings; the constructor runs once, on first use, under
// the compiler's thread-safe initialisation of local statics.
struct DeploymentSettings {
  ServiceSettings settings{};
  // Points into settings above, so this object must not be copied or moved.
  SigningKeys keys{};
  bool usable = false;

  DeploymentSettings() noexcept {
    SettingsProblem problem{};
    char* path = ServiceSettingsPath();
    // A null path skips the load and leaves the reason empty; the message below then uses its own
    // text.
    const bool ok = path && LoadServiceSettings(path, &settings, &problem);
    usable = ok;
    if (ok) {
      keys = settings.Keys();
    } else {
      settings.Clear();
      // Literals keep the promise that keys are never null, and the null hosts match nothing.
      keys.serviceKey = "";
      keys.fallbackKey = "";
      for (int i = 0; i < kServiceHostCount; ++i) keys.serviceHosts[i] = nullptr;
      // The path may come from the environment: escaped like any outside text.
      const LogSafeText shownPath(path ? path : "file");
      std::fprintf(stderr,
                   "wherewit: signing settings %s not used: %s; no place requests are sent "
                   "(files stay \"In_Progress\") until valid settings are in place and the "
                   "host is started again\n",
                   shownPath.Text(),
                   path ? problem.reason
                        : "no path (the plug-in module was not found or memory ran out); "
                          "set WHEREWIT_SETTINGS");
      std::fflush(stderr);
    }
    // Freed only here because the message above still shows it.
    delete[] path;
  }
  // Wipes the keys when statics are destroyed; key sets still held by others must not be used
  // after that.
  ~DeploymentSettings() { settings.Clear(); }
};

const DeploymentSettings& Deployment() noexcept {
  // A failed load is remembered too: later calls neither retry nor repeat the message, so a
  // corrected file takes effect only in a new process.
  static DeploymentSettings deployment;
  return deployment;
}

}  // namespace

const SigningKeys& DeploymentSigningKeys() noexcept {
  return Deployment().keys;
}

// Whichever of these two functions is called first does the file reading, and both report on the
// same load.
bool DeploymentSettingsUsable() noexcept {
  return Deployment().usable;
}
