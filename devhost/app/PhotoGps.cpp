// A photo's GPS position from its EXIF (see PhotoGps.h).
#include "devhost/app/PhotoGps.h"

#include <cmath>
#include <string>

namespace wherewit_host {
namespace {

// Degrees from the three rationals (degrees, minutes, seconds) of a GPS
// position; false when the value is not that.
bool ReadDegrees(const Exiv2::Exifdatum& datum, double* degrees) {
  if (datum.count() != 3) return false;
  double parts[3];
  for (long i = 0; i < 3; ++i) {
    Exiv2::Rational r = datum.toRational(i);
    // The sign of a coordinate comes from the hemisphere reference, so a negative part is refused,
    // as is a denominator that would divide by zero.
    if (r.second == 0 || r.first < 0 || r.second < 0) return false;
    parts[i] = static_cast<double>(r.first) / static_cast<double>(r.second);
  }
  // Seconds of exactly 60 come from writers that round.
  if (parts[1] >= 60.0 || parts[2] > 60.0) return false;
  *degrees = parts[0] + parts[1] / 60.0 + parts[2] / 3600.0;
  // Parts of 10, 30 and 36 give 10 + 0.5 + 0.01 = 10.51 degrees.
  return std::isfinite(*degrees);
}

}  // namespace

// Works in a and b and writes the results only after the last check. No coordinate at all is
// kNone; one without the other is kBad.
GpsResult ReadGps(const Exiv2::ExifData& exif, double* lat, double* lon) {
  auto latIt = exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"));
  auto lonIt = exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitude"));
  if (latIt == exif.end() && lonIt == exif.end()) return GpsResult::kNone;
  if (latIt == exif.end() || lonIt == exif.end()) return GpsResult::kBad;
  auto latRef = exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitudeRef"));
  auto lonRef = exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitudeRef"));
  if (latRef == exif.end() || lonRef == exif.end()) return GpsResult::kBad;
  const std::string ns = latRef->toString();
  const std::string ew = lonRef->toString();
  double a, b;
  if (!ReadDegrees(*latIt, &a) || !ReadDegrees(*lonIt, &b)) return GpsResult::kBad;
  if (ns == "S" || ns == "s")
    a = -a;
  else if (ns != "N" && ns != "n")
    return GpsResult::kBad;
  if (ew == "W" || ew == "w")
    b = -b;
  else if (ew != "E" && ew != "e")
    return GpsResult::kBad;
  // ReadDegrees puts no upper limit on whole degrees: 90 degrees 30 minutes passes there and is
  // refused here as a latitude.
  if (std::fabs(a) > 90.0 || std::fabs(b) > 180.0) return GpsResult::kBad;
  *lat = a;
  *lon = b;
  return GpsResult::kOk;
}

bool SamePosition(GpsResult gps, double lat, double lon, bool known, double knownLat,
                  double knownLon) {
  const bool has = gps == GpsResult::kOk;
  if (has != known) return false;
  // Without a position on either side the coordinates are not compared, as ReadGps left them
  // unset. 1e-9 degrees of latitude is about 0.1 mm.
  return !has || (std::fabs(knownLat - lat) <= 1e-9 && std::fabs(knownLon - lon) <= 1e-9);
}

}  // namespace wherewit_host
