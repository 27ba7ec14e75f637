/*
 * Decides the answer to each request and counts it in the bin of its second. Take asks the script
 * first, then the outage state, then the token bucket, and only the last spends tokens. The bucket
 * is refilled on demand from the time passed since lastMs_, so no timer is needed.
 */
#include "bench/fleet/SimService.h"

namespace fleet {

namespace {

// The bucket: a tenth of a second of answers, at least one.
double BucketSize(double capacity) {
  // Capacity 50 gives a bucket of 5, capacity 4 gives 1. A bucket smaller than 1 could never hold
  // the whole token an answer costs.
  return capacity / 10 < 1 ? 1 : capacity / 10;
}

}  // namespace

SimService::SimService(double capacityPerSecond, RetryAfterPolicy policy, uint64_t seed)
    : capacity_(capacityPerSecond),
      tokens_(BucketSize(capacityPerSecond)),
      policy_(policy),
      random_(seed) {}

void SimService::Refill(uint64_t nowMs) {
  if (nowMs > lastMs_) {
    // Fractions are kept: at capacity 50, 30 ms add 1.5 tokens.
    tokens_ += static_cast<double>(nowMs - lastMs_) * capacity_ / 1000.0;
    if (tokens_ > BucketSize(capacity_)) tokens_ = BucketSize(capacity_);
    lastMs_ = nowMs;
  }
}

void SimService::SetCapacity(uint64_t nowMs, double perSecond) {
  // The time already passed is credited at the old rate before the new one applies.
  Refill(nowMs);
  capacity_ = perSecond;
  // Going from 100 to 20 cuts a full bucket from 10 tokens to 2.
  if (tokens_ > BucketSize(capacity_)) tokens_ = BucketSize(capacity_);
}

SecondBin& SimService::Bin(uint64_t nowMs) {
  const size_t second = static_cast<size_t>(nowMs / 1000);
  // Skipped seconds get empty bins. Growing may move the vector, so a returned reference holds
  // only until the next call.
  if (second >= bins_.size()) bins_.resize(second + 1);
  return bins_[second];
}

ServiceAnswer SimService::Take(uint64_t nowMs) {
  SecondBin& bin = Bin(nowMs);
  ServiceAnswer answer;
  if (scripted_ < script_.size()) {
    answer = script_[scripted_++];
    if (answer.kind == ServiceAnswer::kPlace) {
      ++bin.answered;
    } else if (answer.kind == ServiceAnswer::kThrottled) {
      ++bin.throttled;
    } else {
      ++bin.failed;
    }
    return answer;
  }
  if (down_) {
    ++bin.failed;
    answer.kind = outageKind_ == OutageKind::kUnreachable ? ServiceAnswer::kUnreachable
                                                          : ServiceAnswer::kServerError;
    return answer;
  }
  Refill(nowMs);
  if (tokens_ >= 1.0) {
    tokens_ -= 1.0;
    ++bin.answered;
    return answer;
  }
  ++bin.throttled;
  answer.kind = ServiceAnswer::kThrottled;
  switch (policy_.kind) {
    case RetryAfterPolicy::kNone:
      answer.retryAfter = kNoRetryAfter;
      break;
    case RetryAfterPolicy::kFixed:
      answer.retryAfter = policy_.low;
      break;
    case RetryAfterPolicy::kUniform:
      answer.retryAfter = static_cast<uint32_t>(random_.Between(policy_.low, policy_.high));
      break;
  }
  return answer;
}

}  // namespace fleet
