// The places URL: coordinates in fixed notation with twelve decimals, the
// locale appended as an escaped query value.
#include <gtest/gtest.h>

#include <string>

#include "cloud/QXWherewitProtocol.h"

namespace {

struct PathCase {
  const char* name;
  double latitude;
  double longitude;
  // Null and empty both leave the locale parameter out; other text is escaped byte by byte, so the
  // two UTF-8 bytes C3 A9 become %C3%A9.
  const char* locale;
  // Starts without a slash because the base URL in the test already ends in one.
  const char* wanted;
};

// In the last row the thirteenth decimal decides: 12.3456789012346 rounds up to ...235, while
// -0.0000000000004 rounds to zero but keeps its minus sign.
const PathCase kPathCases[] = {
    {"no locale", 47.5, -122.25, nullptr,
     "v1/system/places?lat=47.500000000000&long=-122.250000000000&place_data=true"},
    {"empty locale adds nothing", 47.5, -122.25, "",
     "v1/system/places?lat=47.500000000000&long=-122.250000000000&place_data=true"},
    {"plain locale", 0, 0, "en-US",
     "v1/system/places?lat=0.000000000000&long=0.000000000000&place_data=true&locale=en-US"},
    {"unreserved kept", 1, 2, "A.z_9~-",
     "v1/system/places?lat=1.000000000000&long=2.000000000000&place_data=true&locale=A.z_9~-"},
    {"parameter injection escaped", 1, 2, "en&lat=0#x",
     "v1/system/places?lat=1.000000000000&long=2.000000000000&place_data=true"
     "&locale=en%26lat%3D0%23x"},
    {"space, percent, plus, slash", 1, 2, "a b%+/",
     "v1/system/places?lat=1.000000000000&long=2.000000000000&place_data=true"
     "&locale=a%20b%25%2B%2F"},
    {"bytes above 0x7f as upper-case hex", 1, 2, "\xC3\xA9",
     "v1/system/places?lat=1.000000000000&long=2.000000000000&place_data=true&locale=%C3%A9"},
    {"twelve decimals rounded", 12.3456789012346, -0.0000000000004, nullptr,
     "v1/system/places?lat=12.345678901235&long=-0.000000000000&place_data=true"},
};

TEST(PlacesPath, BuildsTheQuery) {
  for (const PathCase& c : kPathCases) {
    // Made anew for each row, since the call appends: a shared string would carry the previous
    // row's path.
    CQXByteString got("https://svc.example/");
    // A refused row ends the whole test here, whereas a wrong text below is reported by name and
    // the remaining rows still run.
    ASSERT_TRUE(QXWherewitProtocol::AppendPlacesPath(c.latitude, c.longitude, c.locale, &got));
    EXPECT_EQ(std::string("https://svc.example/") + c.wanted, got.Text()) << c.name;
  }
}

}  // namespace
