// A photo's own GPS position, as import reads it from its EXIF and as export
// compares it with the library's before writing a place into the photo.
#pragma once

#include <exiv2/exiv2.hpp>

namespace wherewit_host {

// kBad: GPS tags that give no usable position (a missing or unknown
// hemisphere reference, a zero denominator, a position out of range).
enum class GpsResult { kOk, kNone, kBad };

// The position of the GPS tags; *lat and *lon are set only with kOk.
GpsResult ReadGps(const Exiv2::ExifData& exif, double* lat, double* lon);

// Whether the photo's position (gps, lat, lon as ReadGps gave them) is the
// one the library holds (known: it has coordinates). A photo without a
// usable position matches a library entry without coordinates. The stored
// value is the double import computed from the same EXIF, so an unchanged
// photo compares equal; the margin only absorbs rounding.
bool SamePosition(GpsResult gps, double lat, double lon, bool known, double knownLat,
                  double knownLon);

}  // namespace wherewit_host
