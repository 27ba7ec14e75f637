// Places set by hand. The host keeps them in a column of its own,
// files.place_source ("manual"), added to a library the first time a place
// is set there; the plug-in neither reads nor writes it. Such a file also
// carries its place and the status "Done", so the plug-in, which only takes
// files without a place, never resolves it again, and the media database
// never lets a plug-in write change it (devhost/mediadb/Library.h).
#pragma once

#include <string>

struct sqlite3;

namespace wherewit_host {

constexpr char kManualSource[] = "manual";

// Whether table has a column of that name.
bool HasColumn(::sqlite3* db, const std::string& table, const std::string& column);
// Adds files.place_source when it is missing; false with *error otherwise.
bool EnsurePlaceSourceColumn(::sqlite3* db, std::string* error);
// Whether the library can hold places set by hand already (it has the column).
inline bool HasPlaceSource(::sqlite3* db) {
  return HasColumn(db, "files", "place_source");
}
// Where a file's position came from, in the host's own column
// files.position_source (added the first time import writes one): the photo's
// own GPS tags, a GPX track (import --gpx), or the photos of the same camera
// taken around the same time (import --from-nearby). Neither the plug-in nor
// the media database reads it; a file without it took its position from the
// photo.
constexpr char kPositionPhoto[] = "photo";
constexpr char kPositionGpx[] = "gpx";
constexpr char kPositionNearby[] = "nearby";
inline bool HasPositionSource(::sqlite3* db) {
  return HasColumn(db, "files", "position_source");
}
// Adds files.position_source when it is missing; false with *error otherwise.
bool EnsurePositionSourceColumn(::sqlite3* db, std::string* error);

// True when another process holds DIR/.wherewit-host/run.lock: a `run` is
// working on the media directory now.
bool RunIsActive(const std::string& mediaPath);

}  // namespace wherewit_host
