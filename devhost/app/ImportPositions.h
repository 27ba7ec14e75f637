// Positions import finds for photos that carry none of their own: from GPX
// tracks (--gpx, with the camera's clock set right by --camera-offset and
// --camera-drift) and from the photos of the same camera taken around the
// same time (--from-nearby MINUTES).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devhost/app/App.h"
#include "devhost/app/CameraClock.h"
#include "devhost/app/Gpx.h"

namespace wherewit_host {

struct PositionOptions {
  GpxTracks tracks;
  CameraClock clock;
  double maxGapSeconds = 300;            // --gpx-max-gap MINUTES
  std::optional<int64_t> nearbySeconds;  // --from-nearby MINUTES
};

// What import knows of one photo, and the position it is to have.
struct PositionInput {
  std::optional<Position> own;  // the photo's GPS tags
  bool exifDate = false;
  int64_t clock = 0;  // the camera's clock, seconds (taken as UTC)
  std::string clockOffset;
  std::string camera;
  std::optional<Position> kept;  // found before from a track or nearby photos
  const char* keptSource = nullptr;
  // Out:
  std::optional<Position> position;
  const char* source = nullptr;  // kPositionPhoto, kPositionGpx, kPositionNearby
};

// The options above for import's OptionSpec.
void AddPositionOptions(OptionSpec* spec);
// Reads them and every GPX file (all before anything is imported); prints
// the reason and returns an exit code other than kExitOk when one is wrong.
int ParsePositionOptions(const ParsedArgs& args, PositionOptions* options);
// The photo's own position, else the track's at its moment, else the one
// found before, else the nearby photos'. Says once when photo times were
// taken as UTC for want of an offset.
void FindPositions(const PositionOptions& options, std::vector<PositionInput>* photos, bool quiet);

}  // namespace wherewit_host
