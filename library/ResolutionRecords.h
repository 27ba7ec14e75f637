// ResolutionRecords: the outcome of a place request in the file's record of
// its library's "files" table.
#pragma once

#include <cstdint>

#include "host/HostServices.h"
#include "host/MediaDatabase.h"
#include "requests/PlaceRequest.h"

class ResolutionRecords {
 public:
  ResolutionRecords() noexcept = default;
  ResolutionRecords(const ResolutionRecords&) = delete;
  ResolutionRecords& operator=(const ResolutionRecords&) = delete;

  // The media database and the object factory to write through. Both stay
  // the owner's, which holds them for as long as it uses this object; null
  // (the default) writes nothing.
  void Bind(IQXMediaDatabase* database, IQXObjectFactory* factory) noexcept {
    database_ = database;
    factory_ = factory;
  }
  // The level of the failure traces (log/FailureTrace.h); 0 until set.
  void SetDebugLevel(uint32_t level) noexcept { debugLevel_ = level; }

  // Writes place, place data (when there is any) and "Done" for a request
  // with a place, "Failed" for one without. Each write is made whatever the
  // one before returned.
  void Write(const PlaceRequest& request) noexcept;

 private:
  IQXMediaDatabase* database_ = nullptr;
  IQXObjectFactory* factory_ = nullptr;
  uint32_t debugLevel_ = 0;
};
