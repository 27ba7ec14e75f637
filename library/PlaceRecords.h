// PlaceRecords: what a place request's outcome touches in the file's
// library, the status records and the place cache, answering the place
// requestor directly: it is the requestor's owner (PlaceRequestOwner), so
// that a request's way from the queue to the database does not go back
// through the plug-in object.
#pragma once

#include "library/LibrarySetup.h"
#include "library/PlaceCache.h"
#include "library/ResolutionRecords.h"
#include "requests/PlaceRequest.h"
#include "requests/PlaceRequestOwner.h"

class PlaceRecords final : public PlaceRequestOwner {
 public:
  PlaceRecords() noexcept = default;
  PlaceRecords(const PlaceRecords&) = delete;
  PlaceRecords& operator=(const PlaceRecords&) = delete;

  // The set-up's database, factory and debug level, for both parts.
  void SetUp(const LibrarySetup& setup) noexcept;

  // PlaceRequestOwner.
  void WriteResolution(const PlaceRequest& request) override { records_.Write(request); }
  void LookupPlaceCache(PlaceRequest& request) override { cache_.Lookup(request); }
  void StorePlaceCache(const PlaceRequest& request) override { cache_.Store(request); }

  ResolutionRecords& Records() noexcept { return records_; }
  PlaceCache& Cache() noexcept { return cache_; }

 private:
  ResolutionRecords records_;
  PlaceCache cache_;
};
