#include "requests/Backoff.h"

#include <gtest/gtest.h>

#include "devhost/Values.h"

namespace {

struct RetryAfterCase {
  const char* text;
  uint32_t wantedSeconds;
};

// strtoul with base 0 and a 32-bit unsigned long.
const RetryAfterCase kRetryAfterCases[] = {
    {"30", 30},
    {"0", 0},
    {"010", 8},  // octal
    {"0x1E", 30},
    {"0X1e", 30},
    {"  \t12", 12},
    {"+7", 7},
    {"-1", 0xFFFFFFFFu},  // negated in 32-bit arithmetic
    {"12 seconds", 12},
    {"019", 1},  // octal stops at 9
    {"0x", 0},   // no hexadecimal digit: the 0 alone
    {"0xg", 0},
    {"4294967295", 0xFFFFFFFFu},
    {"4294967296", 0xFFFFFFFFu},  // overflow saturates
    {"99999999999999999999", 0xFFFFFFFFu},
    {"Fri, 31 Dec 1999 23:59:59 GMT", 0},  // HTTP-date form
    {"", 0},
    {"-", 0},
};

TEST(RetryAfter, ReadsLikeStrtoulBaseZero) {
  for (const RetryAfterCase& c : kRetryAfterCases) {
    EXPECT_EQ(ParseRetryAfterSeconds(c.text), c.wantedSeconds) << "text: \"" << c.text << "\"";
  }
  EXPECT_EQ(ParseRetryAfterSeconds(nullptr), 0u);
}

// The delay asked for, in milliseconds: the seconds above times 1000
// without wrapping, at most one hour.
TEST(RetryAfter, DelayIsTheSecondsTimesAThousandUpToAnHour) {
  struct Case {
    const char* text;  // null: no header
    uint32_t wantedMs;
  };
  const Case cases[] = {
      {nullptr, 0},
      {"30", 30000},
      {"010", 8000},
      {"0x1E", 30000},
      {"Fri, 31 Dec 1999 23:59:59 GMT", 0},
      {"600", 600000},
      {"3600", 3600000},
      {"3601", 3600000},
      {"4294968", 3600000},        // 4294968000 ms wrapped to 704 in 32 bits
      {"-1", 3600000},             // 4294967295 s; 4294966296 ms in 32 bits
      {"1099511627776", 3600000},  // 2^40: saturates at 4294967295 s
  };
  for (const Case& c : cases) {
    ComPtr<devhost::Values> properties = devhost::Values::Create();
    properties->SetIntegerValue("_statuscode", 429);
    if (c.text) properties->SetStringValue("Retry-After", c.text);
    EXPECT_EQ(GetRetryAfterMs(properties.Get()), c.wantedMs)
        << "Retry-After: " << (c.text ? c.text : "(none)");
  }
  EXPECT_EQ(GetRetryAfterMs(nullptr), 0u);
}

TEST(BackoffLadder, StepsPastTheLastStayThere) {
  EXPECT_EQ(BackoffMinimumDelay(kMaxBackoffStep), 600000u);
  EXPECT_EQ(BackoffMinimumDelay(kMaxBackoffStep + 1), 600000u);
  EXPECT_EQ(BackoffMinimumDelay(0xFFFFFFFFu), 600000u);
}

}  // namespace
