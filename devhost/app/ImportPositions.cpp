// import --gpx, --camera-offset, --camera-drift, --gpx-max-gap, --from-nearby.
#include "devhost/app/ImportPositions.h"

#include <cmath>
#include <cstring>

#include "devhost/app/NearbyPositions.h"
#include "devhost/app/PlaceSource.h"

namespace wherewit_host {

// Turns the position options of an import into settings and loaded tracks, then settles one
// position and its source for each photo. The options have to be in the spec before the command
// line is parsed, and the parsed settings then drive the search. That search takes the photos
// twice: first each on its own (own position, track, kept position), then, if asked for, all
// together, so that photos left without a position can get one from others.
void AddPositionOptions(OptionSpec* spec) {
  spec->repeatable.push_back("--gpx");
  for (const char* option : {"--camera-offset", "--camera-drift", "--gpx-max-gap", "--from-nearby"})
    spec->withValue.push_back(option);
}

int ParsePositionOptions(const ParsedArgs& args, PositionOptions* options) {
  if (const std::string* v = args.Value("--camera-offset")) {
    int seconds = 0;
    if (!ParseUtcOffset(*v, &seconds)) {
      Error(
          "import: --camera-offset needs the camera clock's UTC offset as +HH:MM or -HH:MM "
          "(for example +02:00), not \"%s\"",
          Printable(*v).c_str());
      return kExitUsage;
    }
    options->clock.offsetSeconds = seconds;
  }
  if (const std::string* v = args.Value("--camera-drift")) {
    double seconds = 0;
    // Either direction is accepted up to 366 days, which is 31,622,400 seconds.
    if (!ParseDouble(*v, &seconds) || std::fabs(seconds) > 366.0 * 86400) {
      Error(
          "import: --camera-drift needs the seconds the camera's clock was ahead (negative: "
          "behind), not \"%s\"",
          Printable(*v).c_str());
      return kExitUsage;
    }
    options->clock.driftSeconds = seconds;
  }
  if (const std::string* v = args.Value("--gpx-max-gap")) {
    double minutes = 0;
    if (!ParseDouble(*v, &minutes) || minutes < 0 || minutes > 1440) {
      Error("import: --gpx-max-gap needs minutes (0 to 1440), not \"%s\"", Printable(*v).c_str());
      return kExitUsage;
    }
    options->maxGapSeconds = minutes * 60;
  }
  if (const std::string* v = args.Value("--from-nearby")) {
    int64_t minutes = 0;
    if (!ParseInt64(*v, &minutes) || minutes < 1 || minutes > 1440) {
      Error("import: --from-nearby needs whole minutes (1 to 1440), not \"%s\"",
            Printable(*v).c_str());
      return kExitUsage;
    }
    options->nearbySeconds = minutes * 60;
  }
  auto gpx = args.lists.find("--gpx");
  const bool withTracks = gpx != args.lists.end();
  // These three only shape the look-up on a track, so without --gpx they are refused instead of
  // being silently ignored; --from-nearby needs no track.
  if (!withTracks && (args.Value("--camera-offset") || args.Value("--camera-drift") ||
                      args.Value("--gpx-max-gap"))) {
    Error("import: --camera-offset, --camera-drift and --gpx-max-gap go with --gpx TRACK.gpx");
    return kExitUsage;
  }
  if (!withTracks) return kExitOk;
  for (const std::string& path : gpx->second) {
    // Each file is loaded into its own object and joined to the others only when it was read
    // whole. The first bad file ends the import before the library is opened.
    GpxTracks one;
    std::string error;
    if (!one.Load(path, &error)) {
      Error("import: %s; nothing imported", Printable(error).c_str());
      return kExitInputFile;
    }
    options->tracks.Add(std::move(one));
  }
  return kExitOk;
}

void FindPositions(const PositionOptions& options, std::vector<PositionInput>* photos, bool quiet) {
  int64_t guessed = 0;
  for (PositionInput& p : *photos) {
    if (p.own) {
      p.position = p.own;
      p.source = kPositionPhoto;
      continue;
    }
    // Without an EXIF date the clock holds the file's modification time, which says nothing
    // reliable about when the photo was taken.
    if (!options.tracks.empty() && p.exifDate) {
      bool asUtc = false;
      const double utc = options.clock.Utc(p.clock, p.clockOffset, &asUtc);
      if (asUtc) ++guessed;
      if (auto at = options.tracks.PositionAt(utc, options.maxGapSeconds)) {
        p.position = at;
        p.source = kPositionGpx;
        continue;
      }
    }
    // Ranks below the track, so a newly given track can replace an earlier result. Without this
    // step, a photo placed by a track last time and imported now without --gpx would seem to have
    // lost its position, and its place would be cleared.
    if (p.kept) {
      p.position = p.kept;
      p.source = p.keptSource;
    }
  }
  if (guessed && !quiet)
    Warn(
        "import: %lld photos without a GPS position carry no UTC offset "
        "(OffsetTimeOriginal) and no --camera-offset was given: their times are taken as UTC "
        "to place them on the track",
        static_cast<long long>(guessed));
  if (!options.nearbySeconds) return;
  std::vector<NearbyPhoto> nearby(photos->size());
  for (size_t i = 0; i < photos->size(); ++i) {
    const PositionInput& p = (*photos)[i];
    nearby[i].camera = p.camera;
    nearby[i].hasClock = p.exifDate;
    nearby[i].clock = p.clock;
    // Only positions of the photo's own or a track's lead to others.
    const bool derived = p.source && std::strcmp(p.source, kPositionNearby) == 0;
    if (p.position && !derived) nearby[i].position = p.position;
    if (p.position && derived) nearby[i].camera.clear();
  }
  FillFromNearby(&nearby, *options.nearbySeconds);
  for (size_t i = 0; i < photos->size(); ++i) {
    // Entry i of both lists is the same photo; those not found keep the result of the first pass.
    if (!nearby[i].found) continue;
    (*photos)[i].position = nearby[i].position;
    (*photos)[i].source = kPositionNearby;
  }
}

}  // namespace wherewit_host
