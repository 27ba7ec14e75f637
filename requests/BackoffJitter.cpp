#include "requests/BackoffJitter.h"

void BackoffJitter::Seed(uint32_t seed) noexcept {
  // Xorshift needs a state other than 0.
  state_ ^= seed * 0x85EBCA6Bu;
  if (state_ == 0) state_ = 0x9E3779B9u;
  Next();
}

uint32_t BackoffJitter::Next() noexcept {
  // Marsaglia's xorshift32: plenty for spreading delays, not for secrets.
  uint32_t x = state_;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  state_ = x;
  return x;
}

uint32_t BackoffJitter::Apply(uint32_t delayMs) noexcept {
  if (percent_ == 0 || delayMs == 0) return delayMs;
  const uint64_t span = static_cast<uint64_t>(delayMs) * percent_ / 100;
  // A draw in [0, span], from the 32 random bits scaled (no modulo bias
  // worth the name for spans below 2^32).
  const uint64_t extra = (static_cast<uint64_t>(Next()) * (span + 1)) >> 32;
  const uint64_t total = delayMs + extra;
  return total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
}
