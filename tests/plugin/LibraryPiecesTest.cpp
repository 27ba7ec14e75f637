// The small pieces of the library watch and scan that need no host: the
// library-name scanner, the watch map and the cache-coordinate truncation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "library/LibraryName.h"
#include "library/LibraryRecords.h"
#include "library/LibraryWatchMap.h"

namespace {

// Each name runs through the parser with a preset id, so a row checks both the verdict and what
// happens to the output. The two int64 limits are paired with the next value beyond them, so a
// parser that clamps on overflow instead of refusing would be caught.
TEST(ParseLibraryName, ReadsTheIdAfterThePrefix) {
  struct Case {
    const char* name;
    bool parsed;
    int64_t id;  // wanted when parsed
  };
  const Case cases[] = {
      {"DBLibraries.Library_7", true, 7},
      {"DBLibraries.Library_0", true, 0},
      {"DBLibraries.Library_-12", true, -12},
      {"DBLibraries.Library_+12", true, 12},
      {"DBLibraries.Library_ \t42", true, 42},
      {"DBLibraries.Library_42.ModTime", true, 42},  // trailing text ignored
      {"DBLibraries.Library_9223372036854775807", true, INT64_MAX},
      {"DBLibraries.Library_-9223372036854775808", true, INT64_MIN},
      {"DBLibraries.Library_9223372036854775808", false, 0},  // out of range
      {"DBLibraries.Library_-9223372036854775809", false, 0},
      {"DBLibraries.Library_", false, 0},
      {"DBLibraries.Library_x7", false, 0},
      {"DBLibraries.Library_-", false, 0},
      {"DBLibraries.Library_ +", false, 0},
      {"DBLibraries.Library7", false, 0},
      {"dblibraries.library_7", false, 0},  // the prefix is literal
      {" DBLibraries.Library_7", false, 0},
      {"DBLibraries.Other_7", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    // No row expects -1, so finding it after a refusal shows that the parser left the output
    // alone.
    int64_t id = -1;
    const bool parsed = ParseLibraryName(c.name, &id);
    EXPECT_EQ(parsed, c.parsed) << "name \"" << c.name << "\"";
    EXPECT_EQ(id, c.parsed ? c.id : -1) << "name \"" << c.name << "\"";
  }
  int64_t id = -1;
  EXPECT_FALSE(ParseLibraryName(nullptr, &id));
}

// Keys are chosen to expose narrowing and unsigned comparison: 0xFFFFFFFF cut to 32 signed bits
// would collide with -1, and an unsigned order would put -3 after 1000.
TEST(LibraryWatchMap, KeepsUniqueKeysInSignedOrder) {
  LibraryWatchMap map;
  int64_t value = 0;
  EXPECT_FALSE(map.Find(5, &value));

  // Enough keys to grow the storage a few times, inserted out of order.
  const int64_t keys[] = {5, -3,  0xFFFFFFFFLL, 0, 17, -3000000000LL, 2,   40, 33, 1, 9,
                          8, 100, -1,           7, 6,  1000,          999, 12, 13};
  for (int64_t k : keys) ASSERT_TRUE(map.Set(k, k * 10));
  // The 20 keys are distinct, so a lower count means two of them were merged.
  ASSERT_EQ(map.Count(), static_cast<int32_t>(sizeof keys / sizeof keys[0]));
  // Strictly less, so a duplicate key fails here as well as a misplaced one.
  for (int32_t i = 1; i < map.Count(); ++i) EXPECT_LT(map.KeyAt(i - 1), map.KeyAt(i));
  for (int64_t k : keys) {
    ASSERT_TRUE(map.Find(k, &value)) << k;
    EXPECT_EQ(value, k * 10);
  }

  // Overwrite keeps one entry per key.
  ASSERT_TRUE(map.Set(17, 7));
  // Key 17 held 170 until now; the count must stay at 20 while the value changes.
  EXPECT_EQ(map.Count(), static_cast<int32_t>(sizeof keys / sizeof keys[0]));
  ASSERT_TRUE(map.Find(17, &value));
  EXPECT_EQ(value, 7);
  EXPECT_FALSE(map.Find(18, &value));
  EXPECT_EQ(value, 7);  // untouched by a miss

  map.Clear();
  EXPECT_EQ(map.Count(), 0);
  EXPECT_FALSE(map.Find(17, &value));
  ASSERT_TRUE(map.Set(1, 2));  // usable again after Clear
  EXPECT_EQ(map.Count(), 1);
}

// At precision 4, -33.86789 scales to -338678.9, drops its fraction and comes back as -33.8678;
// rounding down would give -33.8679. A negative precision cuts left of the point: 148.85661 at -2
// becomes 1, then 100.
TEST(TruncateCoordinate, CutsTowardZeroAtThePrecision) {
  struct Case {
    double coordinate;
    int64_t precision;
    bool usable;
    double wanted;
  };
  const Case cases[] = {
      {-33.86789, 4, true, -33.8678},
      {33.86789, 4, true, 33.8678},
      {90.00005, 4, true, 90.0},
      {0.00004, 4, true, 0.0},
      {-0.00009, 4, true, 0.0},
      {48.85661, 2, true, 48.85},
      {48.85661, 0, true, 48.0},
      {148.85661, -2, true, 100.0},
      // Only the low 32 bits count: 2^32 + 2 reads as 2.
      {48.85661, (int64_t{1} << 32) + 2, true, 48.85},
      {48.8, 400, false, 0},   // 10^400 is infinite
      {48.8, -400, false, 0},  // 10^-400 is 0: no cell, not a NaN key
      {1e300, 4, false, 0},
      {std::nan(""), 4, false, 0},
  };
  for (const Case& c : cases) {
    double got = -999;
    const bool usable = TruncateCoordinate(c.coordinate, c.precision, &got);
    EXPECT_EQ(usable, c.usable) << c.coordinate << " at " << c.precision;
    // The wanted value of a refused row is filler, so results are compared when both sides say
    // usable.
    if (usable && c.usable) {
      // Tolerates the last-bit error of scaling by a power of ten, and takes -0.0, which -0.00009
      // may truncate to, as equal to 0.0.
      EXPECT_DOUBLE_EQ(got, c.wanted) << c.coordinate << " at " << c.precision;
    }
  }
}

TEST(IsSoundCachePrecision, TakesOneToSixteenDigitsOfTheLow32Bits) {
  struct Case {
    int64_t precision;
    bool sound;
  };
  const Case cases[] = {
      {1, true},
      {4, true},
      {7, true},
      {16, true},  // 180 x 10^16 still fits a signed 64-bit integer
      {17, false},
      {400, false},
      {0, false},
      {-1, false},
      {-400, false},
      {(int64_t{1} << 32) + 2, true},  // reads as 2
      {int64_t{1} << 32, false},       // reads as 0
      {INT64_MAX, false},              // reads as -1
      {INT64_MIN, false},              // reads as 0
      {int64_t{INT32_MAX}, false},
      {int64_t{INT32_MIN}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSoundCachePrecision(c.precision), c.sound) << c.precision;
  }
  // Every valid coordinate has a cell at every sound precision.
  for (int64_t p = 1; p <= kMaxCacheDigits; ++p) {
    for (double coordinate : {180.0, -180.0, 179.99999999, 90.0, -0.00001}) {
      double cell = 0;
      EXPECT_TRUE(TruncateCoordinate(coordinate, p, &cell)) << coordinate << " at " << p;
    }
  }
}

// The limits themselves, 90 and 180 with either sign, are still usable. The origin is refused when
// both values are zero; one zero alone is a valid place.
TEST(IsUnusableCoordinate, RejectsOriginAndOutOfRange) {
  struct Case {
    double lat, lon;
    bool unusable;
  };
  const Case cases[] = {
      {0, 0, true},      {0, 0.0001, false}, {0.0001, 0, false},
      {90, 180, false},  {-90, -180, false}, {90.0001, 0, true},
      {-91.2, 10, true}, {10, 180.5, true},  {10, -180.0001, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsUnusableCoordinate(c.lat, c.lon), c.unusable) << c.lat << ", " << c.lon;
  }
}

}  // namespace
