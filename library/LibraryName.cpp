/*
 * Walks a registry name once, prefix first and then the number, and stores the id only after the
 * last check.
 */
#include "library/LibraryName.h"

namespace {

const char kPrefix[] = "DBLibraries.Library_";

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool ParseLibraryName(const char* name, int64_t* id) noexcept {
  if (!name || !id) return false;
  const char* p = name;
  for (const char* q = kPrefix; *q; ++q, ++p) {
    // A name shorter than the prefix fails here at its terminator, so nothing past it is read.
    if (*p != *q) return false;
  }
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  if (*p < '0' || *p > '9') return false;
  // Accumulate as a negative number so that the most negative value fits.
  const int64_t kMin = INT64_MIN;
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const int digit = *p - '0';
    // Tested before multiplying, which could overflow: at -922337203685477580 a digit 8 still
    // fits, a 9 is refused.
    if (value < (kMin + digit) / 10) return false;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The most negative value has no positive counterpart, so negating it would overflow.
    if (value == kMin) return false;
    value = -value;
  }
  *id = value;
  return true;
}
