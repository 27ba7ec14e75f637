// wherewit-host run: the counts it shows while the plug-in works and in its
// summary.
//
// - requests: every request the "http" file system handed to libcurl during
//   the run (RequestCounter.cpp), retries included;
// - cache hits: files that became "Done" while no service request had been
//   opened since the previous file was completed. The plug-in works its queue
//   one request at a time, so a completion without a request in between was
//   answered by the place cache.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>

#include "devhost/app/Run.h"
#include "devhost/mediadb/Library.h"

namespace wherewit_host {
namespace run {

// Counts files and requests during a run and turns the numbers into text. CountAll adds up the
// counts of each library that has files, either through the store's live counts or by a count on
// the library's handle. CacheHitCounter keeps the last seen counts and, after a delivery, compares
// them with fresh ones to decide which completions needed no request. ProgressDisplay formats the
// same totals together with the current request statistics at a limited rate, and SummaryLine
// formats them as key=value pairs.
Totals CountAll(devhost::mediadb::MediaStore& store, bool live) {
  Totals t;
  for (int64_t id : store.LibraryIds()) {
    devhost::mediadb::Library* lib = store.Find(id);
    if (!lib) continue;
    LibraryCounts c =
        live ? store.LiveFileCounts(id) : devhost::mediadb::CountFilesOf(lib->handle());
    if (!c.hasFiles) continue;
    ++t.libraries;
    t.counts.done += c.done;
    t.counts.failed += c.failed;
    t.counts.inProgress += c.inProgress;
    t.counts.waiting += c.waiting;
    t.counts.noGps += c.noGps;
    t.counts.placed += c.placed;
    t.counts.other += c.other;
    t.counts.total += c.total;
  }
  return t;
}

// Takes the state at construction as the baseline, so files that are already "Done" by then are
// never counted as cache hits.
CacheHitCounter::CacheHitCounter(std::shared_ptr<devhost::mediadb::MediaStore> store)
    : store_(std::move(store)) {
  Totals t = CountAll(*store_, true);
  done_ = t.counts.done;
  failed_ = t.counts.failed;
  changes_ = Changes();
  requests_ = CurrentRequestStats().opened;
}

void CacheHitCounter::AfterDelivery() {
  const int64_t changes = Changes();
  // Comparing the change counters first avoids recounting every library after a delivery that
  // wrote nothing.
  if (changes == changes_) return;
  changes_ = changes;
  Totals t = CountAll(*store_, true);
  // Clamped at zero because the count can also fall, for instance when set-place --clear resets a
  // file. The lower value still becomes the new baseline.
  const int64_t newDone = t.counts.done > done_ ? t.counts.done - done_ : 0;
  const int64_t newFailed = t.counts.failed > failed_ ? t.counts.failed - failed_ : 0;
  done_ = t.counts.done;
  failed_ = t.counts.failed;
  // Returns without updating requests_, so a request opened before the completion is still
  // noticed. With requests_ at 7, a write that only marks a file in progress leaves it at 7
  // although 8 are open; when that file becomes "Done", 8 differs from 7 and no hit is counted.
  // The next "Done" with the count still at 8 is a hit.
  if (newDone + newFailed == 0) return;
  const uint64_t requests = CurrentRequestStats().opened;
  if (requests == requests_) hits_ += newDone;
  requests_ = requests;
}

// sqlite3_total_changes counts rows changed through this connection only, so writes by another
// process do not move the sum.
int64_t CacheHitCounter::Changes() const {
  int64_t sum = 0;
  for (int64_t id : store_->LibraryIds())
    if (devhost::mediadb::Library* lib = store_->Find(id))
      if (lib->handle()) sum += sqlite3_total_changes(lib->handle());
  return sum;
}

namespace {

std::string BackoffText(const RequestStats& r, uint64_t now) {
  if (r.inFlight) return "request in flight";
  if (r.lastStatus < 0) return "-";
  if (r.lastStatus != 0 && r.lastStatus < 400) return "-";
  // The comparison keeps the unsigned subtraction from wrapping. A 503 that finished at 12000 with
  // now at 15700 reads "waiting 3 s after HTTP 503", as the division drops the fraction.
  const uint64_t waited = now >= r.lastFinishMs ? (now - r.lastFinishMs) / 1000 : 0;
  std::string what = r.lastStatus == 0 ? "no response" : "HTTP " + std::to_string(r.lastStatus);
  return "waiting " + std::to_string(waited) + " s after " + what;
}

std::string ProgressText(const Totals& t, const RequestStats& r, int64_t hits, uint64_t now) {
  const LibraryCounts& c = t.counts;
  // Files without coordinates are left out of the denominator: 120 files of which 20 have no GPS
  // show as "done n/100". SummaryLine prints the full total instead.
  const int64_t withGps = c.total - c.noGps;
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "done %lld/%lld  failed %lld  in progress %lld  requests %llu (%llu failed)  "
                "cache hits %lld  back-off: %s",
                static_cast<long long>(c.done), static_cast<long long>(withGps),
                static_cast<long long>(c.failed), static_cast<long long>(c.inProgress),
                static_cast<unsigned long long>(r.opened),
                static_cast<unsigned long long>(r.failed), static_cast<long long>(hits),
                BackoffText(r, now).c_str());
  return buf;
}

}  // namespace

std::string SummaryLine(const LibraryCounts& c, int64_t hits, const RequestStats& r) {
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "summary done=%lld failed=%lld in_progress=%lld waiting=%lld no_gps=%lld "
                "total=%lld cache_hits=%lld requests=%llu request_failures=%llu",
                static_cast<long long>(c.done), static_cast<long long>(c.failed),
                static_cast<long long>(c.inProgress), static_cast<long long>(c.waiting),
                static_cast<long long>(c.noGps), static_cast<long long>(c.total),
                static_cast<long long>(hits), static_cast<unsigned long long>(r.opened),
                static_cast<unsigned long long>(r.failed));
  return buf;
}

ProgressDisplay::ProgressDisplay(bool quiet)
    : quiet_(quiet), terminal_(!quiet && isatty(STDERR_FILENO)) {}

void ProgressDisplay::Update(uint64_t now, devhost::mediadb::MediaStore& store,
                             const CacheHitCounter& hits) {
  // A terminal is refreshed at most every 500 ms, other output is considered at most once a
  // second.
  if (quiet_ || now - lastUpdate_ < (terminal_ ? 500u : 1000u)) return;
  lastUpdate_ = now;
  std::string text = ProgressText(CountAll(store, true), CurrentRequestStats(), hits.Hits(), now);
  if (terminal_) {
    // Goes back to the first column and erases to the end of the line, so a shorter text leaves no
    // remains. No newline is written, which is why Finish may have to add one.
    std::fprintf(stderr, "\r\x1b[K%s", text.c_str());
    SetProgressLineShown(true);
  } else if (text != lastPlain_ && now - lastPlainMs_ >= 5000) {
    std::fprintf(stderr, "wherewit-host: %s\n", text.c_str());
    lastPlain_ = text;
    lastPlainMs_ = now;
  }
  std::fflush(stderr);
}

void ProgressDisplay::Finish() {
  if (SetProgressLineShown(false)) std::fputc('\n', stderr);
}

}  // namespace run
}  // namespace wherewit_host
