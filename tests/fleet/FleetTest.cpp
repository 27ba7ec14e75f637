// The fleet simulation runs the plug-in's own requestor: one simulated host
// answered by a script sends its requests at exactly the times the
// requestor's unit tests (tests/requests/) expect, whatever the depth of
// queue the simulation keeps. And the simulated service answers no more
// than its capacity.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bench/fleet/Fleet.h"

namespace {

using fleet::Fleet;
using fleet::FleetConfig;
using fleet::ServiceAnswer;

ServiceAnswer Place() {
  return ServiceAnswer{ServiceAnswer::kPlace, 0};
}
ServiceAnswer ServerError() {
  return ServiceAnswer{ServiceAnswer::kServerError, 0};
}
ServiceAnswer Unreachable() {
  return ServiceAnswer{ServiceAnswer::kUnreachable, 0};
}
ServiceAnswer Throttled(uint32_t retryAfter) {
  return ServiceAnswer{ServiceAnswer::kThrottled, retryAfter};
}

struct Step {
  ServiceAnswer answer;  // what the service says to the request
  uint64_t gapMs;        // from that answer to the next request
};

// The pauses of tests/requests/PlaceRequestorTest.cpp and TimingEdgesTest.cpp:
// the ladder of dropping failures, an answer resetting it, Retry-After 30, 0
// and none at the first rung, kept failures at 200 s up to the top rung.
const Step kSteps[] = {
    {ServerError(), 1000},    {ServerError(), 5000},
    {ServerError(), 10000},   {ServerError(), 50000},
    {ServerError(), 100000},  {ServerError(), 200000},
    {ServerError(), 600000},  {ServerError(), 600000},
    {Place(), 500},           {ServerError(), 1000},
    {Place(), 500},           {Throttled(30), 30000},
    {Place(), 500},           {Throttled(0), 1000},
    {Place(), 500},           {Throttled(fleet::kNoRetryAfter), 1000},
    {Place(), 500},           {Unreachable(), 200000},
    {Unreachable(), 200000},  {Unreachable(), 200000},
    {Unreachable(), 200000},  {Unreachable(), 200000},
    {Unreachable(), 200000},  {Unreachable(), 600000},
    {Throttled(700), 700000}, {Place(), 500},
    {Place(), 500},
};
constexpr uint64_t kFirstDispatchMs = 500;  // after the scan's Enqueue
constexpr uint64_t kWorkAtMs = 2000;

TEST(FleetHost, SendsWhenTheRequestorsUnitTestsSayItDoes) {
  std::vector<ServiceAnswer> script;
  std::vector<uint64_t> wanted;
  uint64_t at = kWorkAtMs + kFirstDispatchMs;
  for (const Step& step : kSteps) {
    script.push_back(step.answer);
    wanted.push_back(at);
    at += step.gapMs;
  }
  wanted.push_back(at);  // the request after the last step

  for (uint32_t depth : {2u, 4u, 50u}) {
    FleetConfig config;
    config.hosts = 1;
    config.latencyMinMs = config.latencyMaxMs = 0;  // answered at once, as in the unit tests
    config.queueDepth = depth;
    config.traceHost = 0;
    Fleet f(config);
    ASSERT_TRUE(f.Start());
    f.Service().Script(script);
    // Enough files that the queue never runs dry: 9 of the steps drop one.
    f.AddWork(0, kWorkAtMs, 40);
    f.Run(at);
    EXPECT_EQ(f.TraceTimes(), wanted) << "queue depth " << depth;
    EXPECT_EQ(f.FilesFailed(), 9u) << "the dropping failures mark their files";
  }
}

TEST(FleetHost, CacheHitsChainAtOnceAndAnswersPaceAtHalfASecond) {
  FleetConfig config;
  config.hosts = 1;
  config.latencyMinMs = config.latencyMaxMs = 100;
  config.cacheHitShare = 1;  // every file cached: no request at all
  Fleet cached(config);
  ASSERT_TRUE(cached.Start());
  cached.AddWork(0, 0, 1000);
  cached.Run(UINT64_MAX);
  EXPECT_EQ(cached.FilesPlaced(), 1000u);
  EXPECT_EQ(cached.LastCompletionMs(), 500u) << "the first dispatch, then no pause";

  config.cacheHitShare = 0;
  Fleet answered(config);
  ASSERT_TRUE(answered.Start());
  answered.AddWork(0, 0, 10);
  answered.Run(UINT64_MAX);
  // 500 ms before each request, 100 ms for each answer.
  EXPECT_EQ(answered.LastCompletionMs(), 10u * 600);
}

TEST(FleetService, AnswersNoMoreThanItsCapacity) {
  FleetConfig config;
  config.hosts = 300;
  config.capacity = 50;
  config.retryAfter.kind = fleet::RetryAfterPolicy::kUniform;
  config.retryAfter.low = 1;
  config.retryAfter.high = 30;
  Fleet f(config);
  ASSERT_TRUE(f.Start());
  for (uint32_t host = 0; host < config.hosts; ++host) f.AddWork(host, host * 10, 20);
  f.Run(UINT64_MAX);
  EXPECT_EQ(f.FilesPlaced(), 300u * 20);
  EXPECT_EQ(f.Outstanding(), 0u);
  uint64_t answered = 0;
  uint64_t throttled = 0;
  for (const fleet::SecondBin& bin : f.Bins()) {
    // A tenth of a second of answers may be saved up.
    EXPECT_LE(bin.answered, 55u);
    answered += bin.answered;
    throttled += bin.throttled;
  }
  EXPECT_EQ(answered, 300u * 20) << "one answer per file";
  EXPECT_GT(throttled, 0u) << "300 hosts at 2 a second are over a capacity of 50";
  // Its first tenth of a second of answers is saved up from the start.
  EXPECT_GE(f.LastCompletionMs(), (300u * 20 - 5) * 1000 / 50) << "faster than the capacity allows";
}

}  // namespace
