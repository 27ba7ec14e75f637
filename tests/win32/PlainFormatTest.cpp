// PlainFormat as the Windows DLL builds it, under Wine or Windows:
//
//   wherewit-win32-format
//
// 1. Every conversion the formatter accepts, %lc among them (wint_t is 16
//    bits here and reaches a variadic function as an int), agrees with the
//    C runtime's snprintf in the "C" locale.
// 2. Under a locale with a decimal comma (set as a host would, through
//    setlocale), the numbers the plug-in formats still read as in the "C"
//    locale.
// Exit status 0 when every check holds, 1 when one fails.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "support/PlainFormat.h"

namespace {

int g_failures = 0;

void Check(bool ok, const std::string& what, const std::string& got) {
  std::fprintf(stderr, "%s  %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(),
               ok || got.empty() ? "" : "; got: ", ok ? "" : got.c_str());
  if (!ok) ++g_failures;
}

// The C runtime's text and PlainFormat's for one format and its arguments.
template <class... Args>
void ExpectSameAsRuntime(const char* format, Args... args) {
  char standard[256];
  char plain[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  const int n = std::snprintf(standard, sizeof standard, format, args...);
#pragma GCC diagnostic pop
  const int m = PlainFormat(plain, sizeof plain, format, args...);
  Check(n == m && std::strcmp(standard, plain) == 0,
        std::string("\"") + format + "\" as snprintf writes it (\"" + standard + "\")",
        std::string("\"") + plain + "\", " + std::to_string(m));
}

void CheckCLocale() {
  ExpectSameAsRuntime("%lc|%c|%5lc|%-3lc|", static_cast<wint_t>(L'A'), 'b',
                      static_cast<wint_t>(L'z'), static_cast<wint_t>(L'y'));
  ExpectSameAsRuntime("%d %u %x %lu %lld %%", -42, 4000000000u, 255u, 7ul, -9000000000ll);
  ExpectSameAsRuntime("%s|%.3s|%10s|", "text", "truncated", "right");
  ExpectSameAsRuntime("%.12lf %lf %f %.0f %e", 47.5, -122.25, 45.5, 1e20, 1.5e-7);
}

void CheckDecimalComma() {
  // The "C" locale's texts first, from the runtime itself.
  const double values[] = {47.5, -122.25, 1.5e-7};
  char wanted[128];
  std::snprintf(wanted, sizeof wanted, "lat=%.12lf&long=%lf|%e", values[0], values[1], values[2]);

  const char* names[] = {"German_Germany.1252", "German", "de-DE", "de_DE"};
  const char* active = nullptr;
  for (const char* name : names) {
    if (!std::setlocale(LC_ALL, name)) continue;
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    if (std::strcmp(probe, "0,5") == 0) {
      active = name;
      break;
    }
  }
  Check(active != nullptr, "a locale with a decimal comma can be set", "none of them");
  if (active) {
    char plain[128];
    PlainFormat(plain, sizeof plain, "lat=%.12lf&long=%lf|%e", values[0], values[1], values[2]);
    Check(std::strcmp(plain, wanted) == 0,
          std::string("under ") + active + " the numbers read as in the \"C\" locale (" + wanted +
              ")",
          plain);
  }
  std::setlocale(LC_ALL, "C");
}

}  // namespace

int main() {
  CheckCLocale();
  CheckDecimalComma();
  std::fprintf(stderr, "win32 format checks: %s\n", g_failures ? "FAILED" : "all passed");
  return g_failures ? 1 : 0;
}
