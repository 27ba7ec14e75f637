// For tests: puts the process under a locale whose decimal point is a comma,
// the way a host does it (LC_ALL in the environment, then
// setlocale(LC_ALL, "")), and puts the previous locale back on destruction.
//
//   DecimalCommaLocale german;
//   REQUIRE_DECIMAL_COMMA_LOCALE(german);
//
// The locale must be installed (scripts/install-deps.sh generates
// de_DE.UTF-8). Without it the test is skipped on a developer's machine and
// fails under CI=true, so that a CI machine without it cannot pass by
// skipping.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace devhost::testing {

class DecimalCommaLocale {
 public:
  DecimalCommaLocale() {
    old_ = std::setlocale(LC_ALL, nullptr);
    const char* env = std::getenv("LC_ALL");
    hadEnv_ = env != nullptr;
    if (env) oldEnv_ = env;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
      ::setenv("LC_ALL", name, 1);
      if (!std::setlocale(LC_ALL, "")) continue;
      // Only a locale that really writes a decimal comma shows anything.
      char text[16];
      std::snprintf(text, sizeof text, "%.1f", 0.5);
      if (std::strcmp(text, "0,5") == 0) {
        name_ = name;
        return;
      }
    }
    Restore();
  }
  ~DecimalCommaLocale() {
    if (!name_.empty()) Restore();
  }
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

  bool Active() const { return !name_.empty(); }
  const std::string& Name() const { return name_; }

  static bool RequiredByCI() {
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
  }

 private:
  void Restore() {
    if (hadEnv_) {
      ::setenv("LC_ALL", oldEnv_.c_str(), 1);
    } else {
      ::unsetenv("LC_ALL");
    }
    std::setlocale(LC_ALL, old_.c_str());
  }

  std::string old_;
  std::string oldEnv_;
  bool hadEnv_ = false;
  std::string name_;
};

}  // namespace devhost::testing

#define REQUIRE_DECIMAL_COMMA_LOCALE(guard)                                              \
  do {                                                                                   \
    if (!(guard).Active()) {                                                             \
      if (::devhost::testing::DecimalCommaLocale::RequiredByCI()) {                      \
        FAIL() << "no de_DE locale with a decimal comma (scripts/install-deps.sh makes " \
                  "de_DE.UTF-8)";                                                        \
      }                                                                                  \
      GTEST_SKIP() << "no de_DE locale with a decimal comma installed";                  \
    }                                                                                    \
  } while (0)
