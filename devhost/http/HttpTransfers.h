// Counts of the "http" file system's transfers in this process, for the host
// program's progress line and summary.
#pragma once

#include <cstdint>

namespace devhost {

struct HttpTransferCounts {
  uint64_t started = 0;       // transfers handed to libcurl (a first open or a reopen)
  uint64_t finished = 0;      // transfers taken out again
  uint64_t failed = 0;        // of those: HTTP status >= 400 or no response at all
  long lastStatus = -1;       // -1 none yet, 0 no HTTP response
  uint64_t lastFinishMs = 0;  // steady-clock milliseconds
};

HttpTransferCounts HttpTransfers();

// Milliseconds of the clock lastFinishMs is read on.
uint64_t SteadyMilliseconds();

}  // namespace devhost
