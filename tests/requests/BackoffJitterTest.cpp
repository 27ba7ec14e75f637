// The optional jitter of the failure delays: off, nothing changes; on, every
// delay is lengthened by a random share of itself up to the percentage set,
// never shortened, and hosts that failed together come back apart.
#include "requests/BackoffJitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RequestorFixture.h"

namespace {

const HRESULT kHttp429 = QX_E_HTTP_STATUS_BASE + 429;

TEST(BackoffJitter, OffLeavesEveryDelayAsItIs) {
  BackoffJitter jitter;
  jitter.Seed(12345);
  for (uint32_t delay : {0u, 1u, 1000u, 200000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(jitter.Apply(delay), delay);
  }
}

TEST(BackoffJitter, DrawsAcrossTheWholeShareAndNeverBelow) {
  struct Case {
    uint32_t percent;
    uint32_t wantedPercent;  // above 100 counts as 100
  };
  const Case cases[] = {{10, 10}, {50, 50}, {100, 100}, {250, 100}};
  for (const Case& c : cases) {
    BackoffJitter jitter;
    jitter.SetPercent(c.percent);
    jitter.Seed(7);
    const uint32_t delay = 200000;
    const uint32_t top = delay + delay / 100 * c.wantedPercent;
    uint32_t low = 0xFFFFFFFFu;
    uint32_t high = 0;
    double sum = 0;
    const int draws = 20000;
    for (int i = 0; i < draws; ++i) {
      const uint32_t d = jitter.Apply(delay);
      ASSERT_GE(d, delay) << c.percent;
      ASSERT_LE(d, top) << c.percent;
      low = std::min(low, d);
      high = std::max(high, d);
      sum += d;
    }
    const double span = top - delay;
    // Both ends are reached and the draws centre on the middle (a uniform
    // draw's mean is within 1 % of the span of it at this count).
    EXPECT_LT(low - delay, span * 0.01) << c.percent;
    EXPECT_GT(high - delay, span * 0.99) << c.percent;
    EXPECT_NEAR(sum / draws, delay + span / 2, span * 0.01) << c.percent;
  }
}

TEST(BackoffJitter, ALongDelayStopsAtTheLargestDelay) {
  BackoffJitter jitter;
  jitter.SetPercent(100);
  for (int i = 0; i < 100; ++i) EXPECT_GE(jitter.Apply(0xF0000000u), 0xF0000000u);
}

// Through the requestor: the property turns it on, and a throttled request
// waits at least the service's Retry-After and at most half as long again.
TEST_F(RequestorTest, TheJitterSettingLengthensTheFailureDelayWithinItsShare) {
  Host().Registry().SetInteger("config.Wherewit.BackoffJitter", 50);
  ASSERT_EQ(Start(), QX_S_OK);
  Enqueue(1);
  ExpectNextSendAfter(500, "the first dispatch is not jittered");
  std::vector<uint64_t> waits;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(Transaction()->Fail(kHttp429, 429, "700"));
    const size_t before = SentCount();
    Advance(700000 - 1);
    ASSERT_EQ(SentCount(), before) << "sent before the Retry-After";
    // In steps of a second: the share is 350 s wide.
    uint64_t waited = 700000 - 1;
    while (SentCount() == before && waited < 1050000) {
      Advance(1000);
      waited += 1000;
    }
    ASSERT_EQ(SentCount(), before + 1) << "not sent within the share";
    waits.push_back(waited);
  }
  std::sort(waits.begin(), waits.end());
  EXPECT_LT(waits.front(), waits.back()) << "every wait the same: no jitter";
}

}  // namespace
