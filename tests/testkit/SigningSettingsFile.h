// A private signing settings file for tests: the given keys and six service
// host names that no test server uses, in a directory of its own with mode
// 600, removed when the object goes.
#pragma once

#include <string>

#include "testkit/TempDir.h"

namespace testkit {

class SigningSettingsFile {
 public:
  SigningSettingsFile(const std::string& serviceKey, const std::string& fallbackKey);

  // Empty when the file could not be written.
  const std::string& Path() const { return path_; }

  // The file's text, for tests that write it elsewhere or with another mode.
  static std::string Text(const std::string& serviceKey, const std::string& fallbackKey);

 private:
  TempDir dir_{"wherewit-settings"};
  std::string path_;
};

// A signing settings file named by WHEREWIT_SETTINGS from its making on, for
// a test program whose plug-in code reads the settings on its first
// signature: a global object, made before any test runs.
class ProcessSigningSettings : public SigningSettingsFile {
 public:
  ProcessSigningSettings(const std::string& serviceKey, const std::string& fallbackKey);
};

}  // namespace testkit
