// Positions from the photos around the same time (import --from-nearby): a
// photo without a position, taken within a few minutes of photos of the same
// camera that have one, gets the position between the nearest earlier and
// the nearest later of them (by time), or the nearer one's when only one
// side has one. Never from another camera, never from a position found this
// way itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devhost/app/Gpx.h"

namespace wherewit_host {

struct NearbyPhoto {
  std::string camera;  // make and model; "" when unknown (never matched)
  bool hasClock = false;
  int64_t clock = 0;                 // the camera's clock, seconds
  std::optional<Position> position;  // filled in for the photos that get one
  bool found = false;                // set for those
};

// Fills in the photos without a position; returns how many got one.
int64_t FillFromNearby(std::vector<NearbyPhoto>* photos, int64_t maxSeconds);

}  // namespace wherewit_host
