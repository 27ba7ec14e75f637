// BackoffJitter: an optional random lengthening of the requestor's failure
// delays, so that hosts that failed at the same moment (a service outage)
// do not all come back at the same moment.
//
// Off unless the host sets the registry integer
// "config.Wherewit.BackoffJitter" to a percentage: then every failure delay
// d (already at least the ladder's minimum and the service's Retry-After)
// becomes d plus a random share of d of up to that percentage, never less
// than d. Values above 100 count as 100. docs/request-queue.md has the
// measurements behind it.
#pragma once

#include <cstdint>

constexpr uint32_t kMaxBackoffJitterPercent = 100;

class BackoffJitter {
 public:
  // 0 turns it off; above kMaxBackoffJitterPercent counts as that.
  void SetPercent(uint32_t percent) noexcept {
    percent_ = percent > kMaxBackoffJitterPercent ? kMaxBackoffJitterPercent : percent;
  }
  uint32_t Percent() const noexcept { return percent_; }
  // Mixes seed into the random state (any value; 0 too).
  void Seed(uint32_t seed) noexcept;
  // delayMs when off; else delayMs plus a share of it drawn uniformly from
  // 0 to the percentage, at most 0xFFFFFFFF.
  uint32_t Apply(uint32_t delayMs) noexcept;

 private:
  uint32_t Next() noexcept;

  uint32_t percent_ = 0;
  uint32_t state_ = 0x9E3779B9u;
};
