// A registry export file for one test, named by WHEREWIT_REGISTRY while the
// object lives.
#pragma once

#include <stdlib.h>

#include <string>

#include "testkit/TempDir.h"

class RegistryFile {
 public:
  // Writes content as the file's bytes.
  explicit RegistryFile(const std::string& content) {
    Write(content);
    const char* old = getenv("WHEREWIT_REGISTRY");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("WHEREWIT_REGISTRY", path_.c_str(), 1);
  }
  ~RegistryFile() {
    if (hadOld_) {
      setenv("WHEREWIT_REGISTRY", old_.c_str(), 1);
    } else {
      unsetenv("WHEREWIT_REGISTRY");
    }
  }
  RegistryFile(const RegistryFile&) = delete;
  RegistryFile& operator=(const RegistryFile&) = delete;

  void Write(const std::string& content) { testkit::WriteFile(path_, content); }
  const std::string& Path() const { return path_; }

 private:
  testkit::TempDir dir_{"wherewit-registry"};
  std::string path_ = dir_ / "registry.reg";
  std::string old_;
  bool hadOld_ = false;
};

// The application's version key and one "LangID" preference under it.
inline std::string PreferencesExport(const std::string& langId) {
  return "REGEDIT4\r\n\r\n"
         "[HKEY_CLASSES_ROOT\\Software\\Hollisfen\\Brimwave\\CurrentVersion]\r\n"
         "@=\"20.0\"\r\n\r\n"
         "[HKEY_CLASSES_ROOT\\Software\\Hollisfen\\Brimwave\\20.0\\Preferences\\LangID]\r\n"
         "@=\"" +
         langId + "\"\r\n";
}
