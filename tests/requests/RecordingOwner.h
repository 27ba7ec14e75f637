// An owner that records what the requestor asks of it and answers cache
// lookups from a table the test fills.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "requests/PlaceRequest.h"
#include "requests/PlaceRequestOwner.h"

struct Outcome {
  int64_t assetId;
  std::string place;
  std::string placeData;
  bool operator==(const Outcome& other) const {
    return assetId == other.assetId && place == other.place && placeData == other.placeData;
  }
};

inline void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{" << o.assetId << ", \"" << o.place << "\", \"" << o.placeData << "\"}";
}

class RecordingOwner final : public PlaceRequestOwner {
 public:
  // Cached places by asset id (the key the test chose for its requests).
  std::map<int64_t, std::pair<std::string, std::string>> cache;

  std::vector<Outcome> resolutions;  // status updates
  std::vector<Outcome> stored;       // cache stores
  std::vector<int64_t> lookups;      // cache lookups by asset id

  // Runs inside the next status update, once (an owner that lets go of the
  // requestor meanwhile).
  std::function<void()> duringWriteResolution;

  void WriteResolution(const PlaceRequest& request) override {
    resolutions.push_back({request.assetId, request.place.Text(), request.placeData.Text()});
    if (duringWriteResolution) {
      std::function<void()> hook;
      hook.swap(duringWriteResolution);
      hook();
    }
  }
  void LookupPlaceCache(PlaceRequest& request) override {
    lookups.push_back(request.assetId);
    auto hit = cache.find(request.assetId);
    if (hit == cache.end()) return;
    request.place = hit->second.first.c_str();
    if (!hit->second.second.empty()) request.placeData = hit->second.second.c_str();
  }
  void StorePlaceCache(const PlaceRequest& request) override {
    stored.push_back({request.assetId, request.place.Text(), request.placeData.Text()});
  }
};
