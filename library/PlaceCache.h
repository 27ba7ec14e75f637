// PlaceCache: the per-library place cache, "place_cache" rows keyed by a
// request's cache coordinates and valid until their expiration time.
#pragma once

#include <cstdint>

#include "host/HostServices.h"
#include "host/MediaDatabase.h"
#include "requests/PlaceRequest.h"
#include "support/CQXByteString.h"

class PlaceCache {
 public:
  // Row lifetime when the signed-in user's settings give none.
  static constexpr int64_t kDefaultCacheDurationMs = 2592000000LL;  // 30 days

  // Where "now" comes from: seconds since 1970-01-01 UTC. Null (the
  // default) reads the shared clock of DateStamp, which in turn reads the
  // system clock unless a test fixed it.
  typedef int64_t (*Clock)();

  PlaceCache() noexcept = default;
  PlaceCache(const PlaceCache&) = delete;
  PlaceCache& operator=(const PlaceCache&) = delete;

  // The media database and the object factory to work through. Both stay
  // the owner's, which holds them for as long as it uses this object; null
  // (the default) finds and stores nothing.
  void Bind(IQXMediaDatabase* database, IQXObjectFactory* factory) noexcept {
    database_ = database;
    factory_ = factory;
  }
  // The level of the failure traces (log/FailureTrace.h); 0 until set.
  void SetDebugLevel(uint32_t level) noexcept { debugLevel_ = level; }

  // On a valid row for the request's cache key assigns the request's place
  // (and its place data when the row has it). An expired row, or one whose
  // expiration cannot be read, is deleted and counts as none.
  void Lookup(PlaceRequest& request) noexcept;
  // Inserts (replacing) the row for a request with a place under its cache
  // key, expiring after the user's cache duration.
  void Store(const PlaceRequest& request) noexcept;

  // For tests: the clock (null: the shared clock).
  void SetClock(Clock clock) noexcept { clock_ = clock; }
  // Milliseconds since 1970-01-01 UTC: whole seconds of the clock x 1000.
  int64_t NowMs() const noexcept;

 private:
  IQXMediaDatabase* database_ = nullptr;
  IQXObjectFactory* factory_ = nullptr;
  Clock clock_ = nullptr;
  uint32_t debugLevel_ = 0;
};
