/*
 * Turns a failed reply into a wait without keeping state: the caller holds the step and takes the
 * larger of the ladder's delay and the parsed header. Unreadable properties give 0, which leaves
 * the ladder to decide.
 */
#include "requests/Backoff.h"

#include "host/ComPtr.h"

namespace {

constexpr uint32_t kLadderMs[kMaxBackoffStep + 1] = {1000,   5000,   10000, 50000,
                                                     100000, 200000, 600000};
static_assert(kMaxRetryAfterMs >= kLadderMs[kMaxBackoffStep],
              "a Retry-After may ask for at least the ladder's top step");

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Above every base used here, so the terminating null also ends the digit loop.
  return 99;
}

}  // namespace

uint32_t BackoffMinimumDelay(uint32_t step) noexcept {
  return kLadderMs[step > kMaxBackoffStep ? kMaxBackoffStep : step];
}

bool IsKeptFailure(HRESULT status) noexcept {
  return status == QX_E_HTTP_UNREACHABLE || status == QX_E_HTTP_TIMEOUT ||
         status == QX_E_HTTP_CONNECTION_LOST;
}

uint32_t ParseRetryAfterSeconds(const char* text) noexcept {
  if (!text) return 0;
  const char* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = (*p == '-');
    ++p;
  }
  uint32_t base = 10;
  // Without a hexadecimal digit after it, the x is no prefix: "0xg" is read as octal 0 and stops
  // at the x.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  uint64_t value = 0;
  bool overflow = false;
  for (;; ++p) {
    const int digit = DigitValue(*p);
    if (digit >= static_cast<int>(base)) break;
    value = value * base + static_cast<uint32_t>(digit);
    // Pinning at the 32-bit maximum keeps the next multiplication within 64 bits, however many
    // digits follow.
    if (value > 0xFFFFFFFFull) {
      overflow = true;
      value = 0xFFFFFFFFull;
    }
  }
  // Tested before the sign: "-4294967296" gives 4294967295, not 1.
  if (overflow) return 0xFFFFFFFFu;
  const uint32_t seconds = static_cast<uint32_t>(value);
  return negative ? 0u - seconds : seconds;
}

uint32_t GetStatusCode(IQXValues* properties) noexcept {
  if (!properties) return 0;
  uint32_t code = 0;
  if (QX_FAILED(properties->GetInteger("_statuscode", &code))) return 0;
  return code;
}

uint32_t GetRetryAfterMs(IQXValues* properties) noexcept {
  if (!properties) return 0;
  ComPtr<IQXByteBuffer> text;
  if (QX_FAILED(properties->GetString("Retry-After", text.Put())) || !text) return 0;
  // A header in date form starts with a letter and gives 0; "120" gives 120000, and "5000" is cut
  // from 5000000 to 3600000.
  const uint64_t ms = static_cast<uint64_t>(ParseRetryAfterSeconds(text->GetBytes())) * 1000u;
  return ms > kMaxRetryAfterMs ? kMaxRetryAfterMs : static_cast<uint32_t>(ms);
}
