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

// The precision the plug-in reads for the library (the low 32 bits of the
// setting as a signed number, 0 meaning the default).
int32_t LibraryPrecision(::sqlite3* db);
// A coordinate truncated toward zero to digits, as the plug-in makes its
// cache key.
double CacheCoordinate(double value, int32_t digits);

}  // namespace wherewit_host
