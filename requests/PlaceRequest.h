// PlaceRequest: one file waiting for a place name.
#pragma once

#include <cstdint>

#include "support/CQXByteString.h"

struct PlaceRequest {
  int64_t libraryId = 0;      // the library that holds the file
  int64_t assetId = 0;        // the file's "asset_id"
  double cacheLatitude = 0;   // latitude truncated to the cache precision
  double cacheLongitude = 0;  // longitude truncated the same way
  double latitude = 0;        // exact latitude, sent to the service
  double longitude = 0;       // exact longitude
  CQXByteString place;        // resolved place name; empty until completed
  CQXByteString placeData;    // resolved place data as text
  uint32_t keptFailures = 0;  // kept failures in a row at the head (PlaceRequestor)
};
