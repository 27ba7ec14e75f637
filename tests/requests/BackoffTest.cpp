#include "requests/Backoff.h"

#include <gtest/gtest.h>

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

TEST(BackoffLadder, StepsPastTheLastStayThere) {
  EXPECT_EQ(BackoffMinimumDelay(kMaxBackoffStep), 600000u);
  EXPECT_EQ(BackoffMinimumDelay(kMaxBackoffStep + 1), 600000u);
  EXPECT_EQ(BackoffMinimumDelay(0xFFFFFFFFu), 600000u);
}

}  // namespace
