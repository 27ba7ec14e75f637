/*
 * Reads a preference in two registry steps, first the current version and then the value under
 * that version's Preferences key, and caches the one named LangID for the process. ReadPreference
 * keeps no state, while ProcessLocale shares g_locale between threads behind a three-state atomic.
 * The thread that moves the state from empty to reading fills the buffer, and others hand it out
 * once they see it filled.
 */
#include "requests/Preference.h"

#include <atomic>
#include <cstring>

#include <cstdio>

namespace {

const char kVersionKey[] = "Software\\Hollisfen\\Brimwave\\CurrentVersion";
const char kApplicationKey[] = "Software\\Hollisfen\\Brimwave";

enum LocaleState { kLocaleEmpty = 0, kLocaleReading = 1, kLocaleFilled = 2 };

// Lives until the library is unloaded; no destructor runs for it.
char g_locale[kRegistryValueSize + 1];
std::atomic<int> g_localeState{kLocaleEmpty};

}  // namespace

bool ReadPreference(const char* name, char (&value)[kRegistryValueSize + 1]) noexcept {
  if (!name || name[0] == '\0') return false;
  char version[kRegistryValueSize + 1];
  if (!ReadClassesRootDefaultValue(kVersionKey, version)) return false;
  // Registry key names are far shorter than this; a longer path names no key.
  char path[2 * kRegistryValueSize];
  const int length =
      std::snprintf(path, sizeof(path), "%s\\%s\\Preferences\\%s", kApplicationKey, version, name);
  // snprintf returns the length it needed, so a result equal to the buffer size already means a
  // cut path.
  if (length < 0 || static_cast<size_t>(length) >= sizeof(path)) return false;
  char read[kRegistryValueSize + 1];
  if (!ReadClassesRootDefaultValue(path, read)) return false;
  std::memcpy(value, read, sizeof(value));
  return true;
}

const char* ProcessLocale() noexcept {
  int state = g_localeState.load(std::memory_order_acquire);
  if (state == kLocaleFilled) return g_locale;
  if (state != kLocaleEmpty ||
      !g_localeState.compare_exchange_strong(state, kLocaleReading, std::memory_order_acq_rel)) {
    return g_localeState.load(std::memory_order_acquire) == kLocaleFilled ? g_locale : "";
  }
  char value[kRegistryValueSize + 1];
  if (ReadPreference("LangID", value) && value[0] != '\0') {
    std::memcpy(g_locale, value, sizeof(g_locale));
    // The release store follows the copy, so a thread that loads kLocaleFilled also sees the whole
    // text.
    g_localeState.store(kLocaleFilled, std::memory_order_release);
    return g_locale;
  }
  // Going back to empty lets a later call try again; left at reading, the locale would stay "".
  g_localeState.store(kLocaleEmpty, std::memory_order_release);
  return "";
}

void ForgetProcessLocale() noexcept {
  g_localeState.store(kLocaleEmpty, std::memory_order_release);
  g_locale[0] = '\0';
}
