// Fleet: N simulated hosts, each with the plug-in's own PlaceRequestor, on
// one simulated clock, against one simulated places service. It holds what
// the hosts share (the clock, the service, the host objects), delivers the
// events, and records what the service saw each second and how long each
// host took over its files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "bench/fleet/Random.h"
#include "bench/fleet/SimClock.h"
#include "bench/fleet/SimHost.h"
#include "bench/fleet/SimHostObjects.h"
#include "bench/fleet/SimService.h"

namespace fleet {

class SimTransaction;

struct FleetConfig {
  uint32_t hosts = 1000;
  double capacity = 100;  // answers a second
  RetryAfterPolicy retryAfter;
  uint32_t latencyMinMs = 80;  // each exchange takes a time uniform in [min, max]
  uint32_t latencyMaxMs = 120;
  uint32_t queueDepth = 4;     // files a host keeps in its requestor's queue (at least 2)
  double cacheHitShare = 0;    // share of files whose cell is already cached
  uint32_t jitterPercent = 0;  // "config.Wherewit.BackoffJitter" for every host; 0: not set
  uint64_t seed = 1;
  int64_t traceHost = -1;  // the host whose request times are kept
};

// One stretch of work of one host: from files arriving at an idle host to
// its last file done.
struct Episode {
  uint64_t startMs;
  uint64_t endMs;
  uint32_t files;
};

class Fleet {
 public:
  explicit Fleet(const FleetConfig& config);
  ~Fleet();
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // False when a host's requestor could not be started.
  bool Start();

  // The scenario: files arriving at a host; the service down for a while;
  // its capacity changed.
  void AddWork(uint32_t host, uint64_t atMs, uint32_t files);
  void AddOutage(uint64_t fromMs, uint64_t toMs, OutageKind kind);
  void AddCapacityChange(uint64_t atMs, double perSecond);

  // Runs until nothing is left to do or the clock reaches limitMs.
  void Run(uint64_t limitMs);

  // What happened.
  const std::vector<SecondBin>& Bins() const { return service_.Bins(); }
  const std::vector<Episode>& Episodes() const { return episodes_; }
  const std::vector<uint64_t>& TraceTimes() const { return traceTimes_; }
  uint64_t FilesPlaced() const { return filesPlaced_; }
  uint64_t FilesFailed() const { return filesFailed_; }
  uint64_t Outstanding() const { return outstanding_; }
  uint64_t Deliveries() const { return deliveries_; }
  uint64_t LastCompletionMs() const { return lastCompletionMs_; }

  // For the hosts and their objects.
  const FleetConfig& Config() const { return config_; }
  SimClock& Clock() { return clock_; }
  SimService& Service() { return service_; }
  DiscardingValues* SharedHeaders() { return headers_.Get(); }
  TextBuffer* SharedScratch() { return scratch_.Get(); }
  TextBuffer* ServerURL() { return serverURL_.Get(); }
  bool Setting(const char* name, uint32_t* value) const;
  IQXValueMap* Reply() { return reply_.Get(); }
  IQXValues* Throttled(uint32_t retryAfter);
  IQXValues* ServerError() { return serverError_.Get(); }
  bool CacheHit() { return config_.cacheHitShare > 0 && random_.Unit() < config_.cacheHitShare; }

  void Attach(uint32_t host, SimTransaction* transaction);
  void Detach(uint32_t host, SimTransaction* transaction);
  // A request of host reaches the service now.
  void Send(uint32_t host);
  void FilesAdded(uint32_t files) { outstanding_ += files; }
  void FileFinished(uint32_t host, bool placed);
  void EpisodeEnded(uint64_t startMs, uint32_t files);
  void TopUpLater(uint32_t host) { topUps_.push_back(host); }

 private:
  struct Change {
    bool capacity;  // else an outage's start or end
    double perSecond;
    bool down;
    OutageKind kind;
  };
  void Handle(const SimClock::Event& event);
  void FillSeconds(uint64_t uptoMs);

  FleetConfig config_;
  SimClock clock_;
  SimService service_;
  Random random_;
  std::unique_ptr<SimHost[]> hosts_;
  ComPtr<DiscardingValues> headers_;
  ComPtr<TextBuffer> scratch_;
  ComPtr<TextBuffer> serverURL_;
  ComPtr<ReplyMap> reply_;
  ComPtr<ResponseProperties> serverError_;
  std::map<uint32_t, ComPtr<ResponseProperties>> throttled_;
  std::vector<Change> changes_;
  std::vector<uint32_t> topUps_;
  std::vector<Episode> episodes_;
  std::vector<uint64_t> traceTimes_;
  uint64_t outstanding_ = 0;
  uint64_t filesPlaced_ = 0;
  uint64_t filesFailed_ = 0;
  uint64_t deliveries_ = 0;
  uint64_t lastCompletionMs_ = 0;
  uint64_t nextSecond_ = 0;
};

}  // namespace fleet
