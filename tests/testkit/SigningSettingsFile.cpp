/*
 * Writes the two keys and a fixed host list as an ini file into the object's own temporary
 * directory; ProcessSigningSettings then names that file in the environment. A failed write leaves
 * Path() empty.
 */
#include "testkit/SigningSettingsFile.h"

#include <stdlib.h>

namespace testkit {

SigningSettingsFile::SigningSettingsFile(const std::string& serviceKey,
                                         const std::string& fallbackKey) {
  const std::string path = dir_ / "settings.ini";
  if (WriteFile(path, Text(serviceKey, fallbackKey), 0600)) path_ = path;
}

std::string SigningSettingsFile::Text(const std::string& serviceKey,
                                      const std::string& fallbackKey) {
  return "[wherewit]\nservice_key = " + serviceKey + "\nfallback_key = " + fallbackKey +
         "\nservice_hosts = media.svc.test, events.svc.test, users.svc.test, "
         "media.stage.test, events.stage.test, users.stage.test\n";
}

ProcessSigningSettings::ProcessSigningSettings(const std::string& serviceKey,
                                               const std::string& fallbackKey)
    : SigningSettingsFile(serviceKey, fallbackKey) {
  // With no file the variable keeps what it had; the 1 replaces a value already set.
  if (!Path().empty()) setenv("WHEREWIT_SETTINGS", Path().c_str(), 1);
}

}  // namespace testkit
