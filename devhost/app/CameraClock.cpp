// A photo's moment in UTC from its camera's clock.
#include "devhost/app/CameraClock.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace wherewit_host {

// Checks each field before timegm, which would otherwise carry an excess into the next field.
// Second 60 is let through for leap seconds and becomes second 0 of the next minute.
bool ClockSeconds(int year, int month, int day, int hour, int minute, int second,
                  int64_t* seconds) {
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 60)
    return false;
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  *seconds = static_cast<int64_t>(timegm(&t));
  return true;
}

bool ParseExifDate(const std::string& text, int64_t* seconds) {
  // These stay unset when sscanf stops early; the count of 6 is tested first, so ClockSeconds
  // never reads them then.
  int y, mo, d, h, mi, s;
  // NOLINTNEXTLINE(cert-err34-c): the field widths keep every number in range
  return std::sscanf(text.c_str(), "%4d:%2d:%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) == 6 &&
         ClockSeconds(y, mo, d, h, mi, s, seconds);
}

bool ParseUtcOffset(const std::string& text, int* seconds) {
  // The exact length makes the fixed indexes below valid.
  if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':') return false;
  for (size_t i : {1u, 2u, 4u, 5u})
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  const int h = (text[1] - '0') * 10 + (text[2] - '0');
  const int m = (text[4] - '0') * 10 + (text[5] - '0');
  // 14:00 is the largest offset taken. The sign covers hours and minutes alike: "-03:30" gives
  // -12600.
  if (h > 14 || m > 59 || (h == 14 && m > 0)) return false;
  *seconds = (h * 3600 + m * 60) * (text[0] == '-' ? -1 : 1);
  return true;
}

double CameraClock::Utc(int64_t clock, const std::string& photoOffset, bool* guessed) const {
  int offset = 0;
  *guessed = false;
  // Trailing spaces and NULs are stripped from a copy because ParseUtcOffset wants exactly six
  // characters.
  std::string own = photoOffset;
  while (!own.empty() && (own.back() == ' ' || own.back() == '\0')) own.pop_back();
  if (!ParseUtcOffset(own, &offset)) {
    if (offsetSeconds)
      offset = *offsetSeconds;
    else
      *guessed = true;
  }
  // For example, clock 36000 with "+02:00" and a drift of 30 gives 36000 - 7200 - 30 = 28770.
  return static_cast<double>(clock) - offset - driftSeconds;
}

}  // namespace wherewit_host
