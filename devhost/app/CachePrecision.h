// The cache precision of a library: the decimal digits the plug-in keeps of
// a file's coordinates for its place-cache key ("cloud_user" row with
// connected = 1, column place_cache_precision; 0 or none: 4). One cell of
// the cache is answered by one request: fewer digits, fewer requests, but
// photos farther apart share one place.
#pragma once

#include <cstdint>

struct sqlite3;

namespace wherewit_host {

constexpr int32_t kDefaultPrecision = 4;
// What `cache-precision` sets: 1 (0.1 degree, about 11 km) to 7.
constexpr int32_t kMinPrecision = 1;
constexpr int32_t kMaxPrecision = 7;

// The most digits the plug-in takes from a stored setting: a valid
// coordinate times 10^16 still fits a signed 64-bit integer.
constexpr int32_t kPluginMaxPrecision = 16;

// The precision the plug-in uses for the library: the low 32 bits of the
// setting as a signed number when that is 1 to kPluginMaxPrecision, the
// default for none, 0 or any other (foreign or hand-edited) value. stored,
// when given, receives the setting as stored (0 for none).
int32_t LibraryPrecision(::sqlite3* db, int64_t* stored = nullptr);
// A coordinate truncated toward zero to digits, as the plug-in makes its
// cache key.
double CacheCoordinate(double value, int32_t digits);

}  // namespace wherewit_host
