// A clock that stands where the test sets it, for the plug-in's clock hooks
// (DateStamp::SetClock, PlaceCache::SetClock), which take a plain function
// returning seconds since 1970: hand them &TestClock::Now and set seconds.
#pragma once

#include <cstdint>

namespace testkit {

struct TestClock {
  static inline int64_t seconds = 0;
  static int64_t Now() { return seconds; }
};

}  // namespace testkit
