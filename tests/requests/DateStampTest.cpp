/*
 * Checks that DateStamp turns date texts into UTC seconds and seconds back into HTTP dates. Tables
 * of inputs and wanted results drive two parameterised parse suites and a formatting loop, and a
 * random round trip joins the two directions. The month-first form is read in the process's time
 * zone, so tests that parse real dates put a ZoneGuard in place first. The locale and the clock
 * are process-wide too, and the tests that change them put them back before checking a result.
 */
#include "http/DateStamp.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>

#include "ZoneGuard.h"
#include "testkit/TestClock.h"

namespace {

// A negative count is not a valid result, which lets -1 mean failure without doubt: 23:59:59 on 31
// Dec 1969 would be -1 by arithmetic and is refused all the same. The accepted dates run from 0 to
// 2145916799, the last second of 2037.
struct ParseCase {
  const char* text;
  int32_t wanted;  // -1: not a date
};

// Results in UTC seconds, with the local zone at UTC.
const ParseCase kParseCases[] = {
    // The three forms.
    {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
    {"sunday, 06-nov-94 08:49:37 gmt", 784111777},
    {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
    {"19941106T084937Z", 784111777},
    {"Sun Nov  6 08:49:37 1994", 784111777},
    {"Sun Nov 06 08:49:37 1994", 784111777},
    // The weekday is not checked against the date.
    {"Mon, 06 Nov 1994 08:49:37 GMT", 784111777},
    // Anything after "GMT" is not looked at.
    {"Sun, 06 Nov 1994 08:49:37 GMT+02", 784111777},
    // Calendar edges.
    {"Thu, 29 Feb 1996 00:00:00 GMT", 825552000},
    {"Wed, 29 Feb 1995 00:00:00 GMT", -1},
    {"Wed, 01 Mar 2000 00:00:00 GMT", 951868800},
    {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
    {"Thu, 31 Dec 2037 23:59:59 GMT", 2145916799},
    {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
    {"Sun, 06 Nov 2038 08:49:37 GMT", -1},
    {"Sunday, 06-Nov-05 08:49:37 GMT", -1},  // 05 is 1905
    {"Sun, 31 Apr 1994 08:49:37 GMT", -1},
    {"Sun, 00 Nov 1994 08:49:37 GMT", -1},
    {"Sun, 06 Nov 1994 08:49:60 GMT", 784111800},  // seconds up to 61
    {"Sun, 06 Nov 1994 08:49:61 GMT", 784111801},
    {"Sun, 06 Nov 1994 08:49:62 GMT", -1},
    {"Sun, 06 Nov 1994 24:00:00 GMT", -1},
    {"Sun, 06 Nov 1994 08:60:00 GMT", -1},
    {"19940229T000000Z", -1},
    {"19941306T084937Z", -1},
    // Malformed texts.
    {"", -1},
    {"Sun, 6 Nov 1994 08:49:37 GMT", -1},    // one-digit day in the day-first form
    {"Sun, 006 Nov 1994 08:49:37 GMT", -1},  // three-digit day
    {"Sun, 06 Nov 1994 08:49:37 UTC", -1},   // zone is not GMT
    {"Sun, 06 Nov 1994 08:49:37", -1},       // no zone: the text ends while skipping
    {"Sun, 06 Nov 1994 08:49:37 ", -1},
    {"Sun, 06 Nov 199 08:49:37 GMT", -1},
    {"Sun, 06 Xyz 1994 08:49:37 GMT", -1},
    {"Sun, 06 Nov 1994 8:49:37 GMT", -1},
    {"Sun, 06 Nov 1994 08-49-37 GMT", -1},
    {"Xyz, 06 Nov 1994 08:49:37 GMT", -1},
    {"Su", -1},
    {"Sun", -1},
    {"Sun,", -1},
    {"1994110608:49:37", -1},       // compact form needs digits at 10 to 15
    {"19941106T084937", -1},        // 15 characters
    {"19941106T084937ZZ", -1},      // 17 characters
    {"Sun Nov 6 08:49:37 94", -1},  // month-first needs a four-digit year
    {"Sun Nov 106 08:49:37 1994", -1},
    {"Sun Nov  6 08:49:37 19945", -1},
    {"Sun Nov  6 08:49:37", -1},
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class DateStampParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DateStampParse, GivesUtcSeconds) {
  // The two "Sun Nov" rows that succeed are read as local time, so 784111777 is right for them
  // only while the zone is UTC.
  ZoneGuard zone("UTC0");
  const ParseCase& c = GetParam();
  DateStamp stamp(c.text);
  EXPECT_EQ(stamp.Seconds(), c.wanted) << "text: \"" << c.text << "\"";
  // Starts from a valid value, so a Parse that failed without touching the object would still
  // report 12345 and be caught.
  DateStamp reparsed(12345);
  EXPECT_EQ(reparsed.Parse(c.text), c.wanted == -1 ? -1 : 0) << "text: \"" << c.text << "\"";
  EXPECT_EQ(reparsed.Seconds(), c.wanted) << "a failed Parse leaves -1, not the old value";
}

INSTANTIATE_TEST_SUITE_P(Texts, DateStampParse, ::testing::ValuesIn(kParseCases));

TEST(DateStampParseNull, IsInvalid) {
  DateStamp stamp(static_cast<const char*>(nullptr));
  EXPECT_EQ(stamp.Seconds(), -1);
}

struct ZoneCase {
  const char* zone;  // POSIX TZ text, needs no zone files
  const char* text;
  // POSIX offsets count westwards: EST5 is five hours behind UTC, so 08:49:37 there is 13:49:37
  // UTC, or 784111777 + 18000. In the July row the zone is two hours ahead, and noon becomes 10:00
  // UTC.
  int32_t wanted;
};

// Only the month-first form is local time; the others stay UTC in any zone.
const ZoneCase kZoneCases[] = {
    {"EST5", "Sun Nov  6 08:49:37 1994", 784111777 + 5 * 3600},
    {"JST-9", "Sun Nov  6 08:49:37 1994", 784111777 - 9 * 3600},
    // Summer time applies to a July date in a zone with daylight saving.
    {"CET-1CEST,M3.5.0,M10.5.0/3", "Sun Jul  3 12:00:00 1994", 773229600},
    {"CET-1CEST,M3.5.0,M10.5.0/3", "Sun Nov  6 08:49:37 1994", 784111777 - 3600},
    {"EST5", "Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
    {"EST5", "19941106T084937Z", 784111777},
    // Local midnight of 1970-01-01 east of UTC lies before 1970 in UTC.
    {"JST-9", "Thu Jan  1 00:00:00 1970", -1},
};

void PrintTo(const ZoneCase& c, std::ostream* os) {
  *os << c.zone << ": \"" << c.text << '"';
}

class DateStampZone : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(DateStampZone, MonthFirstFormIsLocalTime) {
  const ZoneCase& c = GetParam();
  // Set before the DateStamp is built, because the constructor already converts the text with the
  // zone in force.
  ZoneGuard zone(c.zone);
  EXPECT_EQ(DateStamp(c.text).Seconds(), c.wanted) << c.zone << ": \"" << c.text << "\"";
}

INSTANTIATE_TEST_SUITE_P(Zones, DateStampZone, ::testing::ValuesIn(kZoneCases));

struct FormatCase {
  int32_t seconds;
  const char* wanted;
};

// Formatting reaches further than parsing: INT32_MAX is written out in 2038, a year the parser
// refuses. Both negative inputs give an empty text, not a null pointer.
const FormatCase kFormatCases[] = {
    {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
    {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
    {825552000, "Thu, 29 Feb 1996 00:00:00 GMT"},
    {951868800, "Wed, 01 Mar 2000 00:00:00 GMT"},
    {2145916799, "Thu, 31 Dec 2037 23:59:59 GMT"},
    {INT32_MAX, "Tue, 19 Jan 2038 03:14:07 GMT"},
    {-1, ""},
    {-86400, ""},
};

TEST(DateStampFormat, WritesHttpDates) {
  for (const FormatCase& c : kFormatCases) {
    DateStamp stamp(c.seconds);
    EXPECT_STREQ(stamp.Format(), c.wanted) << "seconds " << c.seconds;
  }
}

TEST(DateStampFormat, ParsesBackToTheSameSeconds) {
  ZoneGuard zone("UTC0");
  std::mt19937 random(20261222);
  // Stops at the last second of 2037: a later value would still be formatted but would parse back
  // as -1.
  std::uniform_int_distribution<int32_t> seconds(0, 2145916799);
  for (int i = 0; i < 20000; ++i) {
    const int32_t wanted = seconds(random);
    DateStamp stamp(wanted);
    const std::string text = stamp.Format();
    EXPECT_EQ(DateStamp(text.c_str()).Seconds(), wanted) << text;
  }
}

TEST(DateStampFormat, KeepsEnglishNamesInAnyLocale) {
  const char* const locales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "es_ES.UTF-8", "de_DE", "fr_FR"};
  // Copied, because the string setlocale returns may be overwritten by the next call.
  const std::string old = std::setlocale(LC_ALL, nullptr);
  const char* chosen = nullptr;
  for (const char* name : locales) {
    // A null return leaves the current locale in force, so when none of the names works the skip
    // below has nothing to restore.
    if (std::setlocale(LC_ALL, name)) {
      chosen = name;
      break;
    }
  }
  if (!chosen) GTEST_SKIP() << "no non-English locale installed";
  DateStamp stamp(784111777);
  const std::string text = stamp.Format();
  // The text was made and copied under the foreign locale, so the old one can return before the
  // check.
  std::setlocale(LC_ALL, old.c_str());
  EXPECT_EQ(text, "Sun, 06 Nov 1994 08:49:37 GMT") << "locale " << chosen;
}

TEST(DateStampClock, CurrentTimeComesFromTheClock) {
  testkit::TestClock::seconds = 784111777;
  // The hook is static and shared by the process, so it is cleared as soon as the object is built.
  // That the value survives this shows that the constructor takes the time, not Seconds.
  DateStamp::SetClock(&testkit::TestClock::Now);
  DateStamp now;
  DateStamp::SetClock(nullptr);
  EXPECT_EQ(now.Seconds(), 784111777);
}

}  // namespace
