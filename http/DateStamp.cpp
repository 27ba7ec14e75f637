/*
 * Converts date texts to 32-bit seconds since 1970 and formats such seconds as an HTTP date. Parse
 * chooses a reader by the first characters; the reader fills a Fields, and FieldsToSeconds checks
 * the ranges and counts the days. A negative count means "no time", which Format turns into an
 * empty text. The clock behind Now is shared by all stamps and can be replaced through SetClock.
 */
#include "http/DateStamp.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/LocalTime.h"

namespace {

const char* const kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

const int64_t kSecondsPerDay = 86400;
const int kFirstYear = 1970;
// The last full year that fits: signed 32-bit seconds run out in January 2038. Only
// FieldsToSeconds applies this limit; Format also handles the first days of 2038.
const int kLastYear = 2037;

std::atomic<DateStamp::Clock> g_clock{nullptr};

// Every year divisible by 4 is a leap year; between 1970 and 2037 that is
// the Gregorian rule.
bool IsLeap(int year) {
  return year % 4 == 0;
}

// Plain ASCII ranges keep parsing independent of the locale, and bytes outside ASCII count as
// separators.
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsWordChar(char c) {
  return IsDigit(c) || IsLetter(c);
}
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The first three characters of text equal name's, without regard to case.
// The text may be shorter: its zero byte matches no letter.
bool SameThree(const char* text, const char* name) {
  for (int i = 0; i < 3; ++i) {
    if (text[i] == '\0' || Lower(text[i]) != Lower(name[i])) return false;
  }
  return true;
}

// Only three characters decide, so "Sunday" finds index 0 just as "Sun" does.
int FindName(const char* text, const char* const* names, int count) {
  for (int i = 0; i < count; ++i) {
    if (SameThree(text, names[i])) return i;
  }
  return -1;
}

// The caller must have checked the characters with IsDigit or AllDigits first.
int Digits(const char* p, int count) {
  int value = 0;
  for (int i = 0; i < count; ++i) value = value * 10 + (p[i] - '0');
  return value;
}

// A zero byte is no digit, so the loop stops at the end of a short text.
bool AllDigits(const char* p, int count) {
  for (int i = 0; i < count; ++i) {
    if (!IsDigit(p[i])) return false;
  }
  return true;
}

// Passes the run of letters and digits; false when that reaches the end.
bool SkipWord(const char*& p) {
  while (IsWordChar(*p)) ++p;
  return *p != '\0';
}

// Passes the run of other characters; false when that reaches the end.
bool SkipSeparators(const char*& p) {
  while (*p != '\0' && !IsWordChar(*p)) ++p;
  return *p != '\0';
}

// HH:MM:SS, exactly eight characters.
bool ParseTime(const char* p, int* hour, int* minute, int* second) {
  if (!IsDigit(p[0]) || !IsDigit(p[1]) || p[2] != ':' || !IsDigit(p[3]) || !IsDigit(p[4]) ||
      p[5] != ':' || !IsDigit(p[6]) || !IsDigit(p[7])) {
    return false;
  }
  *hour = Digits(p, 2);
  *minute = Digits(p + 3, 2);
  *second = Digits(p + 6, 2);
  return true;
}

struct Fields {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Calendar fields read as UTC to seconds; -1 when any field is out of range.
int64_t FieldsToSeconds(const Fields& f) {
  if (f.year < kFirstYear || f.year > kLastYear) return -1;
  if (f.month < 1 || f.month > 12) return -1;
  const bool leap = IsLeap(f.year);
  int monthDays = kDaysInMonth[f.month - 1];
  if (leap && f.month == 2) monthDays = 29;
  if (f.day < 1 || f.day > monthDays) return -1;
  // Seconds 60 and 61 admit leap seconds and run over into the next minute: 23:59:60 gives the
  // same count as 00:00:00 of the next day.
  if (f.hour < 0 || f.hour > 23 || f.minute < 0 || f.minute > 59 || f.second < 0 || f.second > 61) {
    return -1;
  }
  // Leap years in [1970, year).
  const int64_t leapsPassed = (f.year - 1) / 4 - (kFirstYear - 1) / 4;
  // For 1972-03-01, leapsPassed is 492 - 492 = 0, so days starts at 730; 59 days before March plus
  // the leap day make 790, or 68256000 seconds.
  int64_t days = 365LL * (f.year - kFirstYear) + leapsPassed;
  days += kDaysBeforeMonth[f.month - 1] + ((leap && f.month > 2) ? 1 : 0);
  days += f.day - 1;
  return days * kSecondsPerDay + f.hour * 3600LL + f.minute * 60LL + f.second;
}

int64_t ParseCompact(const char* text) {
  // Eight digits, one character, six digits and one character make 16. Checking the length first
  // keeps the fixed offsets inside the text.
  if (std::strlen(text) != 16) return -1;
  if (!AllDigits(text, 8) || !AllDigits(text + 9, 6)) return -1;
  Fields f;
  f.year = Digits(text, 4);
  f.month = Digits(text + 4, 2);
  f.day = Digits(text + 6, 2);
  f.hour = Digits(text + 9, 2);
  f.minute = Digits(text + 11, 2);
  f.second = Digits(text + 13, 2);
  return FieldsToSeconds(f);
}

// "06 Nov 1994 08:49:37 GMT" or "06-Nov-94 08:49:37 GMT", after the weekday.
int64_t ParseDayFirst(const char* p) {
  Fields f;
  if (!IsDigit(p[0]) || !IsDigit(p[1]) || IsWordChar(p[2])) return -1;
  f.day = Digits(p, 2);
  if (!SkipWord(p) || !SkipSeparators(p)) return -1;

  const int month = FindName(p, kMonths, 12);
  if (month < 0) return -1;
  f.month = month + 1;
  if (!SkipWord(p) || !SkipSeparators(p)) return -1;

  // Two digits mean 19xx: 94 becomes 1994, while 37 becomes 1937, which FieldsToSeconds rejects.
  if (IsDigit(p[0]) && IsDigit(p[1]) && !IsDigit(p[2])) {
    f.year = 1900 + Digits(p, 2);
  } else if (AllDigits(p, 4) && !IsDigit(p[4])) {
    f.year = Digits(p, 4);
  } else {
    return -1;
  }
  if (!SkipWord(p) || !SkipSeparators(p)) return -1;

  if (!ParseTime(p, &f.hour, &f.minute, &f.second)) return -1;
  p += 8;
  if (!SkipWord(p) || !SkipSeparators(p)) return -1;

  if (!SameThree(p, "GMT")) return -1;
  return FieldsToSeconds(f);
}

// "Nov  6 08:49:37 1994" in local time, after the weekday.
int64_t ParseMonthFirst(const char* p) {
  Fields f;
  const int month = FindName(p, kMonths, 12);
  if (month < 0) return -1;
  f.month = month + 1;
  if (!SkipWord(p) || !SkipSeparators(p)) return -1;

  // SkipSeparators has already passed the padding blank of a one-digit day, so p is at the digit
  // itself.
  if (IsDigit(p[0]) && p[1] == ' ') {
    f.day = Digits(p, 1);
  } else if (IsDigit(p[0]) && IsDigit(p[1]) && p[2] == ' ') {
    f.day = Digits(p, 2);
  } else {
    return -1;
  }
  if (!SkipWord(p) || !SkipSeparators(p)) return -1;

  if (!ParseTime(p, &f.hour, &f.minute, &f.second)) return -1;
  p += 8;
  if (!SkipWord(p) || !SkipSeparators(p)) return -1;

  if (!AllDigits(p, 4) || IsDigit(p[4])) return -1;
  f.year = Digits(p, 4);

  // The fields are first counted as if they were UTC; LocalWallClockToUtc then turns that local
  // count into real UTC.
  const int64_t wallClock = FieldsToSeconds(f);
  if (wallClock < 0) return -1;
  int64_t utc = -1;
  if (!LocalWallClockToUtc(wallClock, &utc)) return -1;
  return utc;
}

}  // namespace

DateStamp::DateStamp(int32_t seconds) noexcept : seconds_(seconds) {
  text_[0] = '\0';
}

DateStamp::DateStamp() noexcept : seconds_(static_cast<int32_t>(Now())) {
  text_[0] = '\0';
}

DateStamp::DateStamp(const char* text) noexcept : seconds_(-1) {
  text_[0] = '\0';
  Parse(text);
}

int32_t DateStamp::Parse(const char* text) noexcept {
  // Cleared first, so a failed parse doesn't leave the earlier time in place.
  seconds_ = -1;
  if (!text || text[0] == '\0') return -1;

  int64_t seconds = -1;
  if (IsDigit(text[0])) {
    seconds = ParseCompact(text);
  } else if (FindName(text, kWeekdays, 7) >= 0) {
    const char* p = text;
    if (SkipWord(p) && SkipSeparators(p)) {
      seconds = IsDigit(*p) ? ParseDayFirst(p) : ParseMonthFirst(p);
    }
  }
  // A local time near the ends of the range can leave 32 bits, or fall
  // before 1970 where -1 would be taken for "no time".
  if (seconds < 0 || seconds > INT32_MAX) return -1;
  seconds_ = static_cast<int32_t>(seconds);
  return 0;
}

// The result points into this object and is overwritten by the next Format call.
const char* DateStamp::Format() noexcept {
  text_[0] = '\0';
  if (seconds_ < 0) return text_;

  int64_t days = seconds_ / kSecondsPerDay;
  const int64_t rest = seconds_ % kSecondsPerDay;
  const int weekday = static_cast<int>((days + 4) % 7);  // 1970-01-01 was a Thursday

  int year = kFirstYear;
  for (;;) {
    const int yearDays = IsLeap(year) ? 366 : 365;
    if (days < yearDays) break;
    days -= yearDays;
    ++year;
  }
  int month = 0;
  // Stopping at 11 leaves the remaining days to December.
  for (; month < 11; ++month) {
    const int monthDays = kDaysInMonth[month] + ((month == 1 && IsLeap(year)) ? 1 : 0);
    if (days < monthDays) break;
    days -= monthDays;
  }
  const int day = static_cast<int>(days) + 1;
  const int hour = static_cast<int>(rest / 3600);
  const int minute = static_cast<int>((rest / 60) % 60);
  const int second = static_cast<int>(rest % 60);

  const int written =
      std::snprintf(text_, sizeof(text_), "%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdays[weekday],
                    day, kMonths[month], year, hour, minute, second);
  // A text that doesn't fit is dropped whole, so no shortened date is returned.
  if (written < 0 || static_cast<size_t>(written) >= sizeof(text_)) text_[0] = '\0';
  return text_;
}

void DateStamp::SetClock(Clock clock) noexcept {
  g_clock.store(clock);
}

int64_t DateStamp::Now() noexcept {
  // Loaded once, so the pointer tested is the one called even if SetClock runs in between.
  const Clock clock = g_clock.load();
  return clock ? clock() : CurrentUtcSeconds();
}
