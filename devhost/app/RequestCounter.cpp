// The service requests of a run, as the development host's "http" file
// system counts them: every transfer it hands to libcurl (a first open and
// every reopen of a reused object) and every transfer that ended.
#include "devhost/app/App.h"
#include "devhost/http/HttpTransfers.h"

namespace wherewit_host {

uint64_t MonotonicMs() {
  return devhost::SteadyMilliseconds();
}

RequestStats CurrentRequestStats() {
  const devhost::HttpTransferCounts counts = devhost::HttpTransfers();
  RequestStats stats;
  stats.opened = counts.started;
  stats.finished = counts.finished;
  stats.failed = counts.failed;
  stats.lastStatus = counts.lastStatus;
  stats.lastFinishMs = counts.lastFinishMs;
  stats.inFlight = counts.finished < counts.started;
  return stats;
}

}  // namespace wherewit_host
