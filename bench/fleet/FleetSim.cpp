// fleet-sim: N hosts, each running the plug-in's own PlaceRequestor, on one
// simulated clock against one simulated places service of a given capacity.
// Prints what the service saw and how evenly the hosts were served, and
// writes the service's second-by-second load as CSV for the plots.
//
//   fleet-sim --scenario release --hosts 100000 --files 1000 --capacity 10000
//   fleet-sim --help
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/fleet/Fleet.h"

namespace {

using fleet::Fleet;
using fleet::FleetConfig;
using fleet::OutageKind;
using fleet::RetryAfterPolicy;

constexpr uint64_t kHourMs = 3600ull * 1000;
constexpr uint64_t kDayMs = 24 * kHourMs;

// What the command line can set, with the defaults. Fields ending in S are in seconds and go
// through Ms before they reach the fleet. A negative outageAtS or dropAtS means no such event, and
// an empty workload leaves the choice to ApplyScenario.
struct Options {
  std::string scenario = "steady";
  FleetConfig fleet;
  // Work: "steady" spreads imports over a day; "release" gives every host
  // its files at once (within the spread).
  std::string workload;
  double importsPerDay = 1;
  double importMean = 100;
  uint32_t files = 1000;
  double spreadS = 60;
  // Events.
  double outageAtS = -1;
  double outageForS = 0;
  OutageKind outageKind = OutageKind::kUnreachable;
  double dropAtS = -1;
  double dropForS = 0;
  double dropTo = 0.5;
  double limitHours = 0;  // 0: until nothing is left
  std::string binsPath;
};

void Usage() {
  std::puts(
      "fleet-sim [options]\n"
      "  --scenario steady|outage10|outage2h|halfcap|release   presets (default steady)\n"
      "  --hosts N            simulated hosts (1000)\n"
      "  --capacity C         answers a second the service gives (100)\n"
      "  --retry-after P      none | S (fixed seconds) | A-B (uniform seconds) (1)\n"
      "  --latency A-B        milliseconds an exchange takes, uniform (80-120)\n"
      "  --workload steady|release\n"
      "  --imports X          steady: imports per host per day, Poisson (1)\n"
      "  --import-mean S      steady: files per import, exponential mean (100)\n"
      "  --files M            release: files per host (1000)\n"
      "  --spread S           release: hosts start within S seconds (60)\n"
      "  --outage-at S --outage-for S --outage-kind unreachable|503\n"
      "  --drop-at S --drop-for S --drop-to F   capacity times F for a while\n"
      "  --cache-hits F       share of files already in the place cache (0)\n"
      "  --jitter P           config.Wherewit.BackoffJitter for every host (0: unset)\n"
      "  --queue-depth K      files kept in each requestor's queue (4)\n"
      "  --seed N --limit-hours H --bins FILE.csv");
}

// Reads "5" as 5 to 5 and "80-120" as 80 to 120. strtoul leaves end where it stopped: if end has
// not moved there was no number, and characters left over at the end make the text invalid, as
// does a falling range such as 120-80. low and high may be overwritten even when the result is
// false.
bool ParseRange(const char* text, uint32_t& low, uint32_t& high) {
  char* end = nullptr;
  low = static_cast<uint32_t>(std::strtoul(text, &end, 10));
  if (end == text) return false;
  high = low;
  if (*end == '-') {
    const char* second = end + 1;
    high = static_cast<uint32_t>(std::strtoul(second, &end, 10));
    if (end == second) return false;
  }
  return *end == '\0' && high >= low;
}

// Apart from the help options, arguments come in pairs, so i moves on twice per round. An option
// given again replaces its earlier value. On false, main prints the usage and ends with status 2.
bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage();
      std::exit(0);
    }
    // This test has to follow the one for help, which takes no value and may be the last argument.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "fleet-sim: %s needs a value\n", arg.c_str());
      return false;
    }
    const char* v = argv[++i];
    if (arg == "--scenario") {
      o.scenario = v;
    } else if (arg == "--hosts") {
      o.fleet.hosts = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    } else if (arg == "--capacity") {
      o.fleet.capacity = std::strtod(v, nullptr);
    } else if (arg == "--retry-after") {
      RetryAfterPolicy& p = o.fleet.retryAfter;
      if (std::strcmp(v, "none") == 0) {
        p.kind = RetryAfterPolicy::kNone;
      } else if (ParseRange(v, p.low, p.high)) {
        // Equal ends, from "5" as well as "5-5", make a fixed wait; "5-10" makes a uniform one.
        p.kind = p.low == p.high ? RetryAfterPolicy::kFixed : RetryAfterPolicy::kUniform;
      } else {
        std::fprintf(stderr, "fleet-sim: --retry-after %s: none, S or A-B\n", v);
        return false;
      }
    } else if (arg == "--latency") {
      if (!ParseRange(v, o.fleet.latencyMinMs, o.fleet.latencyMaxMs)) return false;
    } else if (arg == "--workload") {
      o.workload = v;
    } else if (arg == "--imports") {
      o.importsPerDay = std::strtod(v, nullptr);
    } else if (arg == "--import-mean") {
      o.importMean = std::strtod(v, nullptr);
    } else if (arg == "--files") {
      o.files = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    } else if (arg == "--spread") {
      o.spreadS = std::strtod(v, nullptr);
    } else if (arg == "--outage-at") {
      o.outageAtS = std::strtod(v, nullptr);
    } else if (arg == "--outage-for") {
      o.outageForS = std::strtod(v, nullptr);
    } else if (arg == "--outage-kind") {
      if (std::strcmp(v, "503") == 0) {
        o.outageKind = OutageKind::kServerError;
      } else if (std::strcmp(v, "unreachable") == 0) {
        o.outageKind = OutageKind::kUnreachable;
      } else {
        return false;
      }
    } else if (arg == "--drop-at") {
      o.dropAtS = std::strtod(v, nullptr);
    } else if (arg == "--drop-for") {
      o.dropForS = std::strtod(v, nullptr);
    } else if (arg == "--drop-to") {
      o.dropTo = std::strtod(v, nullptr);
    } else if (arg == "--cache-hits") {
      o.fleet.cacheHitShare = std::strtod(v, nullptr);
    } else if (arg == "--jitter") {
      o.fleet.jitterPercent = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    } else if (arg == "--queue-depth") {
      o.fleet.queueDepth = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    } else if (arg == "--seed") {
      o.fleet.seed = std::strtoull(v, nullptr, 10);
    } else if (arg == "--limit-hours") {
      o.limitHours = std::strtod(v, nullptr);
    } else if (arg == "--bins") {
      o.binsPath = v;
    } else {
      std::fprintf(stderr, "fleet-sim: unknown option %s (see --help)\n", arg.c_str());
      return false;
    }
  }
  // strtoul and strtod give 0 for text without a number, so this also turns down a host count or
  // capacity that could not be read.
  return o.fleet.hosts > 0 && o.fleet.capacity > 0;
}

// The presets only fill what the command line left open.
void ApplyScenario(Options& o) {
  // Second 43200, the middle of the day over which the steady workload spreads its imports, so
  // there is work both before and after the event.
  const double noon = 12 * 3600.0;
  // An explicit --workload wins, so the release workload can be combined with an outage preset.
  if (o.workload.empty()) o.workload = o.scenario == "release" ? "release" : "steady";
  // The start time alone decides here: once --outage-at is given, neither start nor length comes
  // from the preset.
  if (o.scenario == "outage10" && o.outageAtS < 0) {
    o.outageAtS = noon;
    o.outageForS = 600;
  } else if (o.scenario == "outage2h" && o.outageAtS < 0) {
    o.outageAtS = noon;
    o.outageForS = 7200;
  } else if (o.scenario == "halfcap" && o.dropAtS < 0) {
    o.dropAtS = noon;
    o.dropForS = 4 * 3600.0;
  }
}

// Adding a half before the cast, which cuts off the fraction, rounds to the nearest millisecond:
// 0.0126 s is 12.6 ms, then 13.1, then 13. This holds for times that are not negative.
uint64_t Ms(double seconds) {
  return static_cast<uint64_t>(seconds * 1000.0 + 0.5);
}

// Queues all the work before the run begins. The generator is separate from the fleet's, so the
// draws made during a run do not shift the arrivals: two runs that differ only in the retry policy
// get the same files at the same times.
void AddWorkload(const Options& o, Fleet& f) {
  fleet::Random random(o.fleet.seed * 104729 + 17);
  for (uint32_t host = 0; host < o.fleet.hosts; ++host) {
    if (o.workload == "release") {
      // Unit stays below 1, so with a spread of 60 a host's files arrive somewhere from 0 to 60 s.
      // A spread of 0 starts all hosts together.
      f.AddWork(host, Ms(random.Unit() * o.spreadS), o.files);
      continue;
    }
    const uint32_t imports = random.Poisson(o.importsPerDay);
    for (uint32_t i = 0; i < imports; ++i) {
      const uint64_t at = static_cast<uint64_t>(random.Unit() * static_cast<double>(kDayMs));
      const double files = random.Exponential(o.importMean);
      // At least one file per import, since AddWork ignores a count of 0. A draw of 0.3 becomes 1
      // and 99.6 becomes 100.
      f.AddWork(host, at, files < 1 ? 1u : static_cast<uint32_t>(files + 0.5));
    }
  }
}

// Picks the value at the rounded rank. With 5 values, p = 0.5 gives 0.5 * 4 + 0.5 = 2.5, so index
// 2, the middle one; p = 0.99 gives 4.46, so index 4, the largest. nth_element puts just that
// value in its sorted place and reorders the rest, so the caller's vector does not keep its order.
double Percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  const size_t k = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

// The index in bins is the second, and the requests column is the sum of the three outcomes. A
// file that cannot be opened is reported without changing the program's exit status.
void WriteBins(const std::string& path, const std::vector<fleet::SecondBin>& bins) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (!out) {
    std::fprintf(stderr, "fleet-sim: cannot write %s\n", path.c_str());
    return;
  }
  std::fputs("second,requests,answered,throttled,failed,outstanding,capacity\n", out);
  for (size_t s = 0; s < bins.size(); ++s) {
    const fleet::SecondBin& b = bins[s];
    std::fprintf(out, "%zu,%u,%u,%u,%u,%" PRIu64 ",%u\n", s, b.answered + b.throttled + b.failed,
                 b.answered, b.throttled, b.failed, b.outstanding, b.capacity);
  }
  // Output is buffered, so a write error such as a full disk may only show when fclose flushes the
  // rest.
  if (std::fclose(out) != 0) std::fprintf(stderr, "fleet-sim: writing %s failed\n", path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) {
    Usage();
    return 2;
  }
  ApplyScenario(o);

  // Two spans are measured: total_s starts here and includes building the hosts and queueing the
  // work, while run_s covers f.Run alone.
  const auto wallStart = std::chrono::steady_clock::now();
  Fleet f(o.fleet);
  if (!f.Start()) {
    std::fputs("fleet-sim: a requestor did not start\n", stderr);
    return 1;
  }
  AddWorkload(o, f);
  // The event's window: the outage or the capacity drop; the release is its
  // own event, from the start.
  uint64_t eventStart = 0;
  // Stays 0 for a plain release, so the search after the event then begins at the first second.
  uint64_t eventEnd = 0;
  bool hasEvent = o.workload == "release";
  if (o.outageAtS >= 0 && o.outageForS > 0) {
    eventStart = Ms(o.outageAtS);
    eventEnd = Ms(o.outageAtS + o.outageForS);
    f.AddOutage(eventStart, eventEnd, o.outageKind);
    hasEvent = true;
  }
  // When an outage and a drop are both given, both are simulated, but the window reported below is
  // the drop's, as it is set last.
  if (o.dropAtS >= 0 && o.dropForS > 0) {
    eventStart = Ms(o.dropAtS);
    eventEnd = Ms(o.dropAtS + o.dropForS);
    // With a capacity of 100 and dropTo 0.5, the service goes to 50 at eventStart and back to 100
    // at eventEnd.
    f.AddCapacityChange(eventStart, o.fleet.capacity * o.dropTo);
    f.AddCapacityChange(eventEnd, o.fleet.capacity);
    hasEvent = true;
  }
  const auto setUp = std::chrono::steady_clock::now();
  // Without a limit the run goes on until the clock's queue is empty. A limit of 2.5 hours becomes
  // 9000000 ms.
  f.Run(o.limitHours > 0 ? static_cast<uint64_t>(o.limitHours * kHourMs) : UINT64_MAX);
  const auto wallEnd = std::chrono::steady_clock::now();
  const double runS = std::chrono::duration<double>(wallEnd - setUp).count();
  const double totalS = std::chrono::duration<double>(wallEnd - wallStart).count();

  const std::vector<fleet::SecondBin>& bins = f.Bins();
  uint64_t answered = 0, throttled = 0, failed = 0;
  double peak = 0;
  size_t peakAt = 0;
  for (size_t s = 0; s < bins.size(); ++s) {
    const fleet::SecondBin& b = bins[s];
    answered += b.answered;
    throttled += b.throttled;
    failed += b.failed;
    // Measured against the capacity stamped on that same second: 150 requests at a capacity of 50
    // count as 3.0. A capacity of 0 is taken as 1 to avoid dividing by zero.
    const double load = static_cast<double>(b.answered + b.throttled + b.failed) /
                        static_cast<double>(b.capacity ? b.capacity : 1);
    // The strict comparison keeps the earliest of several equal peaks.
    if (load > peak) {
      peak = load;
      peakAt = s;
    }
  }
  const uint64_t requests = answered + throttled + failed;

  // After the event: the herd (the busiest second in the hour after it) and
  // the time until the backlog is back to where it stood before it.
  double herd = 0;
  size_t herdAt = 0;
  double goneAfterS = -1;
  if (hasEvent) {
    // The second in which the event ends. The outage10 preset ends at 43200 + 600 = 43800, so the
    // herd is sought in bins 43800 to 47399, or up to the last bin if the run ended sooner.
    const size_t from = static_cast<size_t>(eventEnd / 1000);
    for (size_t s = from; s < bins.size() && s < from + 3600; ++s) {
      const double load =
          static_cast<double>(bins[s].answered + bins[s].throttled + bins[s].failed) /
          o.fleet.capacity;
      if (load > herd) {
        herd = load;
        herdAt = s - from;
      }
    }
    // A bin's backlog is stamped before the first event of its second is handled, so this bin
    // still shows the level from before the event.
    const size_t startBin = static_cast<size_t>(eventStart / 1000);
    const double before =
        startBin < bins.size() ? static_cast<double>(bins[startBin].outstanding) : 0.0;
    for (size_t s = from; s < bins.size(); ++s) {
      // Ten percent of slack lets the backlog's normal movement count as recovered: from 200
      // outstanding files before, a second with 220 will do. From 0, it has to reach 0 again.
      if (static_cast<double>(bins[s].outstanding) <= before * 1.1) {
        goneAfterS = static_cast<double>(s) - static_cast<double>(eventEnd) / 1000.0;
        break;
      }
    }
    // A release has no level to go back to: its backlog is gone with its
    // last file.
    if (o.workload == "release") goneAfterS = -1;
    // Also taken when no second got back to the earlier level. It applies only if no file is left;
    // otherwise goneAfterS stays -1, which is printed as it is.
    if (goneAfterS < 0 && f.Outstanding() == 0) {
      goneAfterS =
          (static_cast<double>(f.LastCompletionMs()) - static_cast<double>(eventEnd)) / 1000.0;
    }
  }

  // How evenly the hosts were served: per stretch of work, its time and its
  // time per file; the slowest 1 % against the median.
  std::vector<double> durations;
  std::vector<double> perFile;
  for (const fleet::Episode& e : f.Episodes()) {
    const double d = static_cast<double>(e.endMs - e.startMs) / 1000.0;
    durations.push_back(d);
    // Time per file makes stretches of different length comparable: 60 s for 100 files counts as
    // 0.6.
    perFile.push_back(d / e.files);
  }
  // Percentile reorders both vectors, so from here on equal indexes no longer mean the same
  // stretch of work.
  const double d50 = Percentile(durations, 0.5), d99 = Percentile(durations, 0.99);
  const double f50 = Percentile(perFile, 0.5), f99 = Percentile(perFile, 0.99);

  // Linux reports ru_maxrss in KiB, hence the division by 1024 for the MiB printed at the end.
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  const double simulatedH = static_cast<double>(f.Clock().Now()) / kHourMs;

  // The joined retry text is a temporary that lives until the whole printf call is done, so its
  // c_str() stays valid for the call. Moving it into a pointer variable first would leave that
  // pointer dangling.
  std::printf("scenario=%s hosts=%u capacity=%g retry_after=%s jitter=%u\n", o.scenario.c_str(),
              o.fleet.hosts, o.fleet.capacity,
              o.fleet.retryAfter.kind == RetryAfterPolicy::kNone
                  ? "none"
                  : (std::to_string(o.fleet.retryAfter.low) +
                     (o.fleet.retryAfter.kind == RetryAfterPolicy::kUniform
                          ? "-" + std::to_string(o.fleet.retryAfter.high)
                          : std::string()))
                        .c_str(),
              o.fleet.jitterPercent);
  // wasted_share is the part of the requests that was throttled or failed: 300 and 100 out of 1000
  // give 0.4000. A run without requests prints 0.
  std::printf(
      "requests=%" PRIu64 " answered=%" PRIu64 " throttled=%" PRIu64 " failed=%" PRIu64
      " wasted_share=%.4f\n",
      requests, answered, throttled, failed,
      requests ? static_cast<double>(throttled + failed) / static_cast<double>(requests) : 0.0);
  std::printf("files_placed=%" PRIu64 " files_marked_failed=%" PRIu64 " files_left=%" PRIu64 "\n",
              f.FilesPlaced(), f.FilesFailed(), f.Outstanding());
  std::printf("peak_over_capacity=%.3f peak_at_s=%zu\n", peak, peakAt);
  if (hasEvent) {
    std::printf(
        "event_start_s=%.0f event_end_s=%.0f herd_over_capacity=%.3f herd_after_s=%zu "
        "backlog_gone_after_s=%.0f\n",
        static_cast<double>(eventStart) / 1000, static_cast<double>(eventEnd) / 1000, herd, herdAt,
        goneAfterS);
  }
  std::printf("last_done_s=%.1f\n", static_cast<double>(f.LastCompletionMs()) / 1000);
  // The ratios compare the slow end with the median, so 1.00 means evenly served; a median of 0
  // prints 0 instead of dividing by it.
  std::printf(
      "stretches=%zu duration_p50_s=%.1f duration_p99_s=%.1f duration_p99_over_p50=%.2f "
      "s_per_file_p50=%.3f s_per_file_p99=%.3f s_per_file_p99_over_p50=%.2f\n",
      durations.size(), d50, d99, d50 > 0 ? d99 / d50 : 0, f50, f99, f50 > 0 ? f99 / f50 : 0);
  std::printf("simulated_h=%.2f run_s=%.1f total_s=%.1f simulated_h_per_s=%.2f deliveries=%" PRIu64
              " deliveries_per_s=%.0f peak_rss_mib=%.0f\n",
              simulatedH, runS, totalS, runS > 0 ? simulatedH / runS : 0, f.Deliveries(),
              runS > 0 ? static_cast<double>(f.Deliveries()) / runS : 0,
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  if (!o.binsPath.empty()) WriteBins(o.binsPath, bins);
  return 0;
}
