// A private signing settings file for tests: the given keys and six service
// host names that no test server uses, written with mode 600 (mkstemp) and
// removed when the object goes.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

namespace devhost::testing {

class SigningSettingsFile {
 public:
  SigningSettingsFile(const char* serviceKey, const char* fallbackKey) {
    char name[] = "/tmp/wherewit-test-settingsXXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return;
    FILE* f = fdopen(fd, "w");
    std::fprintf(f,
                 "[wherewit]\nservice_key = %s\nfallback_key = %s\n"
                 "service_hosts = media.svc.test, events.svc.test, users.svc.test, "
                 "media.stage.test, events.stage.test, users.stage.test\n",
                 serviceKey, fallbackKey);
    std::fclose(f);
    path_ = name;
  }
  ~SigningSettingsFile() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  SigningSettingsFile(const SigningSettingsFile&) = delete;
  SigningSettingsFile& operator=(const SigningSettingsFile&) = delete;

  // Empty when the file could not be made.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace devhost::testing
