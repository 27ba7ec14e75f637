// The REGEDIT4 file run writes for --locale, and the locale tags it takes.
#include <algorithm>

#include "devhost/app/App.h"

namespace wherewit_host {

// Checks a locale tag of 1 to 35 ASCII letters, digits, hyphens or underscores, and builds the
// registry text that carries the version and the locale as default values ("@=") of two keys.
bool ValidLocale(const std::string& locale) {
  if (locale.empty() || locale.size() > 35) return false;
  return std::all_of(locale.begin(), locale.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

namespace {
std::string RegQuote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Quotes and backslashes get a backslash in front: a\b becomes "a\\b", with the outer quotes
    // added.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
}  // namespace

std::string RegistryText(const std::string& version, const std::string& locale) {
  const std::string root = "HKEY_CLASSES_ROOT\\Software\\Hollisfen\\Brimwave";
  std::string out = "REGEDIT4\r\n\r\n";
  out += "[" + root + "\\CurrentVersion]\r\n@=" + RegQuote(version) + "\r\n\r\n";
  out += "[" + root + "\\" + version + "\\Preferences\\LangID]\r\n@=" + RegQuote(locale) + "\r\n";
  return out;
}

}  // namespace wherewit_host
