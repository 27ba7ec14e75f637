// The signing settings parser (ParseServiceSettings) on any text. What must
// hold:
// - accepted: both keys have their exact lengths in printable ASCII without
//   blanks (0x21-0x7E), and each stands in the text as it was written; six
//   host names, each non-empty, at most 253 bytes of a-z 0-9 . - : [ ] _,
//   each in the text; the canonical file of the same settings parses back to
//   them;
// - refused: every field of the settings is zero, and the reason is one line
//   of printable ASCII that stays the same when the keys' bytes are replaced
//   by others (so it cannot carry a key into a log).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cloud/ServiceSettings.h"

namespace {

bool KeyText(const char* key, size_t length) {
  if (std::strlen(key) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (key[i] < 0x21 || key[i] > 0x7E) return false;
  }
  return true;
}

bool HostText(const char* host) {
  const size_t n = std::strlen(host);
  if (n == 0 || n > kServiceHostMaxLength) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = host[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' ||
          c == '[' || c == ']' || c == '_')) {
      return false;
    }
  }
  return true;
}

bool AllZero(const ServiceSettings& s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&s);
  for (size_t i = 0; i < sizeof s; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The text with the bytes of every key value ("service_key" and
// "fallback_key" lines) that may stand in a key replaced by 'k': same
// lengths, same valid and invalid bytes, other secrets.
std::string OtherKeys(const std::string& text) {
  std::string out = text;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const size_t equals = out.find('=', start);
    if (equals != std::string::npos && equals < end) {
      size_t b = start, e = equals;
      while (b < e && std::isspace(static_cast<unsigned char>(out[b]))) ++b;
      while (e > b && std::isspace(static_cast<unsigned char>(out[e - 1]))) --e;
      const std::string key = out.substr(b, e - b);
      if (key == "service_key" || key == "fallback_key") {
        for (size_t i = equals + 1; i < end; ++i) {
          if (out[i] >= 0x21 && out[i] <= 0x7E) out[i] = 'k';
        }
      }
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ServiceSettings settings;
  std::memset(&settings, 0x5A, sizeof settings);
  SettingsProblem problem;
  std::memset(&problem, 0x5A, sizeof problem);
  const bool ok =
      ParseServiceSettings(text.data(), static_cast<uint32_t>(size), &settings, &problem);

  if (!ok) {
    if (!AllZero(settings)) abort();
    const void* end = std::memchr(problem.reason, 0, sizeof problem.reason);
    if (!end || problem.reason[0] == 0) abort();
    const std::string reason(problem.reason);
    for (char c : reason) {
      if (c < 0x20 || c > 0x7E) abort();
    }
    // What a key holds cannot change the reason: it names lines and keys.
    const std::string other = OtherKeys(text);
    ServiceSettings otherSettings;
    SettingsProblem otherProblem;
    if (ParseServiceSettings(other.data(), static_cast<uint32_t>(other.size()), &otherSettings,
                             &otherProblem)) {
      abort();
    }
    if (reason != otherProblem.reason) abort();
    return 0;
  }

  if (!KeyText(settings.serviceKey, kServiceKeyLength)) abort();
  if (!KeyText(settings.fallbackKey, kFallbackKeyLength)) abort();
  if (!Contains(text, settings.serviceKey) || !Contains(text, settings.fallbackKey)) abort();
  std::string canonical = "service_key = ";
  canonical += settings.serviceKey;
  canonical += "\nfallback_key = ";
  canonical += settings.fallbackKey;
  canonical += "\nservice_hosts = ";
  for (int i = 0; i < kServiceHostCount; ++i) {
    if (!HostText(settings.serviceHosts[i]) || !Contains(text, settings.serviceHosts[i])) abort();
    if (i > 0) canonical += ", ";
    canonical += settings.serviceHosts[i];
  }
  canonical += "\n";

  ServiceSettings again;
  SettingsProblem againProblem;
  if (!ParseServiceSettings(canonical.data(), static_cast<uint32_t>(canonical.size()), &again,
                            &againProblem)) {
    abort();
  }
  if (std::strcmp(again.serviceKey, settings.serviceKey) != 0 ||
      std::strcmp(again.fallbackKey, settings.fallbackKey) != 0) {
    abort();
  }
  for (int i = 0; i < kServiceHostCount; ++i) {
    if (std::strcmp(again.serviceHosts[i], settings.serviceHosts[i]) != 0) abort();
  }
  settings.Clear();
  again.Clear();
  return 0;
}
