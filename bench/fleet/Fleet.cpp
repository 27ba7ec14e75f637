/*
 * Runs a discrete-event simulation in which many hosts share one clock and one service. Work,
 * outages and capacity changes wait on the clock as events carrying a host number or an index into
 * changes_, and Run takes them in the clock's order, handing each to Handle or running a scheduled
 * callback. The service settles its answer when a request is sent, and the answer travels packed
 * in the reply event until Handle gives it to the host's attached transaction. Start must come
 * before Run, because the events index hosts_.
 */
#include "bench/fleet/Fleet.h"

#include <cstdio>
#include <cstring>

#include "bench/fleet/SimTransaction.h"

namespace fleet {

namespace {

constexpr char kJitterSetting[] = "config.Wherewit.BackoffJitter";

// An event has one 64-bit payload, so the kind goes in the low 8 bits and the retry time in the 32
// bits above. Kind 1 with a retry time of 5 becomes 5 * 256 + 1 = 1281, which Decode splits again.
uint64_t Encode(ServiceAnswer answer) {
  return static_cast<uint64_t>(answer.kind) | (static_cast<uint64_t>(answer.retryAfter) << 8);
}

ServiceAnswer Decode(uint64_t b) {
  ServiceAnswer answer;
  answer.kind = static_cast<ServiceAnswer::Kind>(b & 0xFF);
  answer.retryAfter = static_cast<uint32_t>(b >> 8);
  return answer;
}

}  // namespace

Fleet::Fleet(const FleetConfig& config)
    : config_(config),
      service_(config.capacity, config.retryAfter, config.seed * 7919 + 1),
      random_(config.seed),
      headers_(DiscardingValues::Create()),
      scratch_(TextBuffer::Create("")),
      serverURL_(TextBuffer::Create(kSimServerURL)),
      reply_(ReplyMap::Create("Simulated place")),
      serverError_(ResponseProperties::Create(503, nullptr)) {
  if (config_.queueDepth < 2) config_.queueDepth = 2;
  if (config_.latencyMaxMs < config_.latencyMinMs) config_.latencyMaxMs = config_.latencyMinMs;
}

// hosts_ is null if Start was never called. After a failed Start, Stop also reaches the hosts that
// were not started.
Fleet::~Fleet() {
  if (hosts_) {
    for (uint32_t i = 0; i < config_.hosts; ++i) hosts_[i].Stop();
  }
  clock_.Shutdown();
}

bool Fleet::Start() {
  hosts_.reset(new SimHost[config_.hosts]);
  for (uint32_t i = 0; i < config_.hosts; ++i) {
    if (!hosts_[i].Start(this, i)) return false;
  }
  return true;
}

bool Fleet::Setting(const char* name, uint32_t* value) const {
  if (!name || !value) return false;
  if (std::strcmp(name, kJitterSetting) == 0 && config_.jitterPercent != 0) {
    *value = config_.jitterPercent;
    return true;
  }
  return false;
}

// Keeps one 429 response per distinct retry time, so hosts told to wait equally long share it. The
// map holds the reference behind the returned pointer.
IQXValues* Fleet::Throttled(uint32_t retryAfter) {
  ComPtr<ResponseProperties>& properties = throttled_[retryAfter];
  if (!properties) {
    char text[16];
    std::snprintf(text, sizeof(text), "%u", retryAfter);
    properties = ResponseProperties::Create(429, retryAfter == kNoRetryAfter ? nullptr : text);
  }
  return properties.Get();
}

void Fleet::AddWork(uint32_t host, uint64_t atMs, uint32_t files) {
  if (host < config_.hosts && files > 0) clock_.At(atMs, SimClock::kWork, host, files);
}

// Stored as two changes, down and up again, because an event only has room for an index. Changes
// are only appended, so the indexes stay valid.
void Fleet::AddOutage(uint64_t fromMs, uint64_t toMs, OutageKind kind) {
  changes_.push_back(Change{false, 0, true, kind});
  clock_.At(fromMs, SimClock::kTimeline, static_cast<uint32_t>(changes_.size() - 1), 0);
  changes_.push_back(Change{false, 0, false, kind});
  clock_.At(toMs, SimClock::kTimeline, static_cast<uint32_t>(changes_.size() - 1), 0);
}

void Fleet::AddCapacityChange(uint64_t atMs, double perSecond) {
  changes_.push_back(Change{true, perSecond, false, OutageKind::kUnreachable});
  clock_.At(atMs, SimClock::kTimeline, static_cast<uint32_t>(changes_.size() - 1), 0);
}

void Fleet::Attach(uint32_t host, SimTransaction* transaction) {
  hosts_[host].transaction = transaction;
}

void Fleet::Detach(uint32_t host, SimTransaction* transaction) {
  if (hosts_ && hosts_[host].transaction == transaction) hosts_[host].transaction = nullptr;
}

// Latency delays only the delivery: a request sent at 5000 with a latency of 90 is judged at 5000
// and answered at 5090.
void Fleet::Send(uint32_t host) {
  const uint64_t now = clock_.Now();
  if (static_cast<int64_t>(host) == config_.traceHost) traceTimes_.push_back(now);
  const ServiceAnswer answer = service_.Take(now);
  const uint64_t latency = random_.Between(config_.latencyMinMs, config_.latencyMaxMs);
  clock_.At(now + latency, SimClock::kReply, host, Encode(answer));
}

void Fleet::FileFinished(uint32_t, bool placed) {
  --outstanding_;
  if (placed) {
    ++filesPlaced_;
  } else {
    ++filesFailed_;
  }
  lastCompletionMs_ = clock_.Now();
}

void Fleet::EpisodeEnded(uint64_t startMs, uint32_t files) {
  episodes_.push_back(Episode{startMs, clock_.Now(), files});
}

// Stamps every second begun by uptoMs with the current backlog and capacity. With nextSecond_ at 3
// and an event due at 5200, seconds 3, 4 and 5 get the same values, so Run must call this before
// the event takes effect.
void Fleet::FillSeconds(uint64_t uptoMs) {
  while (nextSecond_ * 1000 <= uptoMs) {
    SecondBin& bin = service_.Bin(nextSecond_ * 1000);
    bin.outstanding = outstanding_;
    bin.capacity = static_cast<uint32_t>(service_.Capacity());
    ++nextSecond_;
  }
}

void Fleet::Handle(const SimClock::Event& event) {
  switch (event.kind) {
    case SimClock::kReply: {
      SimTransaction* transaction = hosts_[event.a].transaction;
      if (transaction) transaction->Deliver(Decode(event.b));
      break;
    }
    case SimClock::kWork:
      hosts_[event.a].AddFiles(static_cast<uint32_t>(event.b));
      break;
    case SimClock::kTimeline: {
      const Change& change = changes_[event.a];
      if (change.capacity) {
        service_.SetCapacity(clock_.Now(), change.perSecond);
      } else {
        service_.SetDown(change.down, change.kind);
      }
      break;
    }
    default:
      break;
  }
}

void Fleet::Run(uint64_t limitMs) {
  SimClock::Event event;
  IQXCallback* callback = nullptr;
  while (clock_.Next(limitMs, event, callback)) {
    FillSeconds(event.due);
    if (callback) {
      callback->Run();
      callback->Release();  // the scheduler's reference
    } else {
      Handle(event);
    }
    ++deliveries_;
    // Between callbacks, as a scan would.
    for (size_t i = 0; i < topUps_.size(); ++i) hosts_[topUps_[i]].TopUp();
    topUps_.clear();
  }
  // Cancelled entries can move the clock past the last delivered event, so the seconds up to there
  // are filled too.
  FillSeconds(clock_.Now());
}

}  // namespace fleet
