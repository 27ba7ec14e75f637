// SimService: the places service as the fleet sees it. It answers at most
// its capacity a second (a token bucket that holds a tenth of a second of
// answers, so that no second sees more than 1.1 times the capacity);
// a request over capacity is answered 429 with a Retry-After chosen by its
// policy; while it is down every request fails, as refused connections
// (kept by the plug-in) or as 503 answers (which drop their request).
// Every request is counted in the second it arrives.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "bench/fleet/Random.h"

namespace fleet {

struct RetryAfterPolicy {
  enum Kind { kNone, kFixed, kUniform };
  Kind kind = kFixed;
  uint32_t low = 1;   // seconds: the fixed value, or the spread's lowest
  uint32_t high = 1;  // the spread's highest (kUniform)
};

struct ServiceAnswer {
  enum Kind : uint32_t { kPlace, kThrottled, kUnreachable, kServerError };
  Kind kind = kPlace;
  uint32_t retryAfter = 0;  // seconds, kThrottled; kNoRetryAfter for none
};
constexpr uint32_t kNoRetryAfter = 0xFFFFFFFFu;

enum class OutageKind { kUnreachable, kServerError };

// What arrived in one second.
struct SecondBin {
  uint32_t answered = 0;
  uint32_t throttled = 0;
  uint32_t failed = 0;
  uint64_t outstanding = 0;  // files the fleet still had to resolve at the second's start
  uint32_t capacity = 0;
};

class SimService {
 public:
  SimService(double capacityPerSecond, RetryAfterPolicy policy, uint64_t seed);

  // A request arriving at nowMs.
  ServiceAnswer Take(uint64_t nowMs);
  // The answers to give, in order, before the capacity decides again (a
  // test's script).
  void Script(std::vector<ServiceAnswer> answers) {
    script_ = std::move(answers);
    scripted_ = 0;
  }

  void SetCapacity(uint64_t nowMs, double perSecond);
  double Capacity() const { return capacity_; }
  void SetDown(bool down, OutageKind kind) {
    down_ = down;
    outageKind_ = kind;
  }

  // The bin of the second holding nowMs, made on first use.
  SecondBin& Bin(uint64_t nowMs);
  const std::vector<SecondBin>& Bins() const { return bins_; }

 private:
  void Refill(uint64_t nowMs);

  double capacity_;
  double tokens_;
  uint64_t lastMs_ = 0;
  RetryAfterPolicy policy_;
  Random random_;
  bool down_ = false;
  OutageKind outageKind_ = OutageKind::kUnreachable;
  std::vector<SecondBin> bins_;
  std::vector<ServiceAnswer> script_;
  size_t scripted_ = 0;
};

}  // namespace fleet
