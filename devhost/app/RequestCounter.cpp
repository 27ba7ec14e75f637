// Counts the service requests of a run. The development host's "http" file
// system hands every request (a first open and every reopen of a reused
// object) to libcurl's multi interface with curl_multi_add_handle and takes
// it out with curl_multi_remove_handle when the transfer is over or closed.
// This program defines both functions itself: its own definitions are the
// ones the file system's code links to, and they count before passing the
// call on to libcurl's (found with dlsym RTLD_NEXT). The plug-in and the
// file system are left exactly as they are.
#include <curl/curl.h>
#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "devhost/app/App.h"

namespace wherewit_host {
namespace {

std::mutex g_mutex;
RequestStats g_stats;

template <typename Fn>
Fn Next(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (!f) {
    std::fprintf(stderr, "wherewit-host: libcurl's %s not found: %s\n", name, dlerror());
    std::abort();
  }
  return reinterpret_cast<Fn>(f);
}

}  // namespace

uint64_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

RequestStats CurrentRequestStats() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_stats;
}

void CountOpened() {
  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_stats.opened;
  g_stats.inFlight = true;
}

void CountFinished(long status) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_stats.finished;
  if (status == 0 || status >= 400) ++g_stats.failed;
  g_stats.lastStatus = status;
  g_stats.lastFinishMs = MonotonicMs();
  g_stats.inFlight = g_stats.finished < g_stats.opened;
}

}  // namespace wherewit_host

extern "C" CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
  using Fn = CURLMcode (*)(CURLM*, CURL*);
  static Fn next = wherewit_host::Next<Fn>("curl_multi_add_handle");
  CURLMcode rc = next(multi, easy);
  if (rc == CURLM_OK) wherewit_host::CountOpened();
  return rc;
}

extern "C" CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
  using Fn = CURLMcode (*)(CURLM*, CURL*);
  static Fn next = wherewit_host::Next<Fn>("curl_multi_remove_handle");
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  CURLMcode rc = next(multi, easy);
  if (rc == CURLM_OK) wherewit_host::CountFinished(status);
  return rc;
}
