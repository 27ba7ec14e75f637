// Deployment settings for request signing: the service key, the fallback
// key and the six service host names. They never appear in the source; a
// settings file provides them (docs/settings.md):
//
//   # comment            ; comment
//   [wherewit]
//   service_key   = <50 printable characters>
//   fallback_key  = <6 printable characters>
//   service_hosts = prod-media, prod-events, prod-users, stage-media, stage-events, stage-users
//
// The file named by the environment variable WHEREWIT_SETTINGS is used, else
// wherewit.ini beside the plug-in module. It is loaded once per process, on
// first use. Without valid settings every key is empty and the place
// requestor sends no requests at all (DeploymentSettingsUsable); one message
// on standard error names the file and says what is wrong with it. No key
// is ever written to a log, a message or the error sink.
#pragma once

#include <cstdint>

constexpr uint32_t kServiceKeyLength = 50;
constexpr uint32_t kFallbackKeyLength = 6;
constexpr int kServiceHostCount = 6;
constexpr uint32_t kServiceHostMaxLength = 253;

// What signing works with. The texts belong to whoever made the set.
struct SigningKeys {
  const char* serviceKey;   // never null; "" without settings
  const char* fallbackKey;  // never null; "" without settings
  // Production media, events, users, then staging media, events, users.
  // A null entry matches no host.
  const char* serviceHosts[kServiceHostCount];
};

// Parsed settings in fixed storage.
struct ServiceSettings {
  char serviceKey[kServiceKeyLength + 1];
  char fallbackKey[kFallbackKeyLength + 1];
  char serviceHosts[kServiceHostCount][kServiceHostMaxLength + 1];

  // A key set pointing into this object.
  SigningKeys Keys() const noexcept;
  // Overwrites everything with zeros.
  void Clear() noexcept;
};

// Why settings could not be used: a text that names the line and the key,
// never a value.
struct SettingsProblem {
  char reason[200];
};

// Parses the text of a settings file. False, with *settings cleared and the
// reason in *problem, when the text is not complete, valid settings.
bool ParseServiceSettings(const char* text, uint32_t length, ServiceSettings* settings,
                          SettingsProblem* problem) noexcept;

// Reads (with the checks of ReadSettingsFile) and parses the file at path.
// Writes nothing anywhere; the reason of a failure goes to *problem. The
// file's text is overwritten with zeros before it is freed.
bool LoadServiceSettings(const char* path, ServiceSettings* settings,
                         SettingsProblem* problem) noexcept;

// The settings file this process uses: WHEREWIT_SETTINGS, else wherewit.ini
// beside the module. new (std::nothrow) char[] text (delete[]), or null.
char* ServiceSettingsPath() noexcept;

// The process-wide keys: loaded on the first call (safe when threads race;
// every caller sees the same, complete set), kept until the process ends.
// Without valid settings both keys are "" and no host matches, and one
// message naming the path and the reason goes to standard error.
const SigningKeys& DeploymentSigningKeys() noexcept;

// Whether the process-wide keys came from valid settings (loading them on
// the first call, as DeploymentSigningKeys does). A request signed without
// them would only be refused.
bool DeploymentSettingsUsable() noexcept;
