// GPS tracks (GPX 1.0 and 1.1, as phones and GPS loggers record them) and
// the position they give for a moment: import gives photos without a
// position of their own the track's position at the time they were taken.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace wherewit_host {

struct TrackPoint {
  double utc = 0;  // seconds since 1970 (UTC), with fractions
  double lat = 0, lon = 0;
};

struct Position {
  double lat = 0, lon = 0;
};

// The position the fraction f (0 to 1) of the way from a to b, the short
// way round in longitude (also across 180 degrees).
Position Between(const Position& a, const Position& b, double f);

class GpxTracks {
 public:
  // Reads every <trkpt> with a <time> of the file's tracks and segments
  // (points without a time are passed over). False with *error naming the
  // file and its line when the file is not well-formed XML, not GPX, holds
  // a point with an unusable position or time, or holds no timed point; then
  // nothing of the file is kept.
  bool Load(const std::string& path, std::string* error);
  // The same on a text (tests); name stands for the file in messages.
  bool LoadText(const std::string& text, const std::string& name, std::string* error);

  // Takes over the segments of another file.
  void Add(GpxTracks&& other);

  // The position at moment utc: interpolated between the two points of one
  // segment around it when they are at most maxGapSeconds apart (the exact
  // point when one has that time); none when the moment lies outside every
  // segment or in a larger gap. Of several segments, the closest pair wins.
  std::optional<Position> PositionAt(double utc, double maxGapSeconds) const;

  size_t points() const;
  bool empty() const { return segments_.empty(); }

 private:
  std::vector<std::vector<TrackPoint>> segments_;
};

// "2024-05-01T10:00:00Z", with fractions of a second and "Z", "+HH:MM" or
// no zone (taken as UTC, as GPX times are); false for anything else.
bool ParseIsoTime(const std::string& text, double* utc);

}  // namespace wherewit_host
