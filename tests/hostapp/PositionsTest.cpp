// import --gpx and --from-nearby: positions for photos without GPS of their
// own, from a track (with the camera's clock set right) and from the photos
// of the same camera taken around the same time; the position's source in
// the library.
#include <sqlite3.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ExifPhoto.h"
#include "HostProcess.h"
#include "LibraryFile.h"
#include "gtest/gtest.h"
#include "testkit/TempDir.h"

namespace hostapp_test {
namespace {

using testkit::TempDir;
using testkit::WriteFile;

// Checks how import places photos that have no GPS of their own, from GPX tracks or from photos of
// the same camera. The tests write photos whose clock time, offset and camera are chosen, run the
// host, and read the position and its source back from the library with Positions. Places are
// compared by distance in metres, not by their coordinates. GpxImport gives its tests two track
// files and a library path; the nearby test needs no track and makes its own directory. Several
// tests import into the same library more than once, so what an earlier run stored matters to the
// later one.
struct Placed {
  bool has = false;
  double lat = 0, lon = 0;
  std::string source;
};

// The position and position_source of every file, by file name.
std::map<std::string, Placed> Positions(const std::string& library) {
  std::map<std::string, Placed> out;
  sqlite3* db = nullptr;
  // A library that cannot be opened gives an empty map. The handle is closed even then, because
  // SQLite usually allocates one for a failed open too.
  if (sqlite3_open_v2(library.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return out;
  }
  sqlite3_stmt* st = nullptr;
  // ifnull keeps column 3 from being NULL, since a std::string must not be built from a null
  // pointer.
  sqlite3_prepare_v2(db, "SELECT path, lat, long, ifnull(position_source, '') FROM files", -1, &st,
                     nullptr);
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    std::string path = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    // Keyed by the bare file name, so a test must not use one name in two folders: the later row
    // would overwrite the earlier.
    Placed& p = out[path.substr(path.rfind('/') + 1)];
    // Asked before the column is read as a number, because SQLite leaves the type undefined after
    // a conversion. A NULL latitude reads as 0 below, so has is what tells no position from one on
    // the equator.
    p.has = sqlite3_column_type(st, 1) != SQLITE_NULL;
    p.lat = sqlite3_column_double(st, 1);
    p.lon = sqlite3_column_double(st, 2);
    p.source = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// Great-circle distance in metres.
double Metres(double lat1, double lon1, double lat2, double lon2) {
  // The haversine formula on a sphere of mean Earth radius. The squared sine of half the longitude
  // difference makes -180 and 180 the same meridian, so a photo on it passes with either sign.
  const double r = 6371000, k = M_PI / 180;
  const double a =
      std::pow(std::sin((lat2 - lat1) * k / 2), 2) +
      std::cos(lat1 * k) * std::cos(lat2 * k) * std::pow(std::sin((lon2 - lon1) * k / 2), 2);
  return 2 * r * std::asin(std::sqrt(a));
}

// Tags of a photo taken at the given camera clock time. An empty offset, make or model leaves its
// tag out instead of writing an empty one, which is how the tests get a photo with no known offset
// or camera.
std::vector<Tag> Taken(const std::string& clock, const std::string& offset = "",
                       const std::string& make = "", const std::string& model = "") {
  std::vector<Tag> tags = {{"Exif.Photo.DateTimeOriginal", Exiv2::asciiString, clock}};
  if (!offset.empty())
    tags.push_back({"Exif.Photo.OffsetTimeOriginal", Exiv2::asciiString, offset});
  if (!make.empty()) tags.push_back({"Exif.Image.Make", Exiv2::asciiString, make});
  if (!model.empty()) tags.push_back({"Exif.Image.Model", Exiv2::asciiString, model});
  return tags;
}

// Joins two tag lists, here a time with a GPS position; a is taken by value, so the caller's list
// stays as it was.
std::vector<Tag> With(std::vector<Tag> a, const std::vector<Tag>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A GPX 1.1 track of two segments (the second after a 6-minute gap inside
// the first) and a GPX 1.0 one: on 1 May 2024, UTC.
//   10:00 48.00,2.00  10:04 48.01,2.02  10:10 48.02,2.04   (1.1, segment 1)
//   12:00 50.00,8.00  12:02 50.01,8.01                     (1.0)
//   14:00 -16.8,179.9  14:04 -16.8,-179.7 (across 180 degrees, 1.0)
const char kTrack11[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">
  <metadata><time>2024-05-01T09:00:00Z</time></metadata>
  <wpt lat="1" lon="1"><time>2024-05-01T10:01:00Z</time></wpt>
  <trk><name>morning</name><trkseg>
    <trkpt lat="48.0" lon="2.0"><ele>35</ele><time>2024-05-01T10:00:00Z</time></trkpt>
    <trkpt lat="48.01" lon="2.02"><time>2024-05-01T10:04:00Z</time></trkpt>
    <trkpt lat="48.02" lon="2.04"><time>2024-05-01T12:10:00+02:00</time></trkpt>
  </trkseg></trk>
</gpx>
)";
// The point at 51,9 has no time and is passed over without the file being refused. The track
// therefore ends at 12:02:00, and a photo one second later gets nothing.
const char kTrack10[] = R"(<?xml version="1.0"?>
<gpx version="1.0" creator="test" xmlns="http://www.topografix.com/GPX/1/0">
  <trk><trkseg>
    <trkpt lat="50.0" lon="8.0"><time>2024-05-01T12:00:00Z</time></trkpt>
    <trkpt lat="50.01" lon="8.01"><time>2024-05-01T12:02:00.000Z</time></trkpt>
    <trkpt lat="51" lon="9"></trkpt>
  </trkseg></trk>
  <trk><trkseg>
    <trkpt lat="-16.8" lon="179.9"><time>2024-05-01T14:00:00Z</time></trkpt>
    <trkpt lat="-16.8" lon="-179.7"><time>2024-05-01T14:04:00Z</time></trkpt>
  </trkseg></trk>
</gpx>
)";

// Both tracks are written afresh for each test. Nothing is imported here, so the library does not
// exist until a test runs the host.
class GpxImport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteFile(dir_ / "a.gpx", kTrack11));
    ASSERT_TRUE(WriteFile(dir_ / "b.gpx", kTrack10));
  }
  // Imports dir_/photos with both tracks; the extra options go before the folder. Calling it again
  // works on the same library, so photos stored by the first call are looked at again.
  Result Import(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"import",       "--media", media_,        "--gpx",
                                     dir_ / "a.gpx", "--gpx",   dir_ / "b.gpx"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(dir_ / "photos");
    return RunHost(args);
  }
  // Must stay declared before media_ and library_, whose initializers are built from it in
  // declaration order.
  TempDir dir_;
  std::string media_ = dir_ / "media";
  std::string library_ = media_ + "/library-1.sqlite";
};

// One photo for each way a time can meet the tracks: between two points, on a point, in a gap,
// outside, or without a time. For the quarter-way photo, 48.0 + 0.25 * 0.01 = 48.0025 and 2.0 +
// 0.25 * 0.02 = 2.005.
TEST_F(GpxImport, PhotosInsideTheTrackGetItsPositionAndOthersNone) {
  struct Case {
    const char* name;
    std::vector<Tag> tags;
    std::optional<std::pair<double, double>> expected;  // none: no position
    const char* source;
  } cases[] = {
      // A quarter of the way from 10:00 to 10:04.
      {"a-between.jpg", Taken("2024:05:01 10:01:00", "+00:00"), {{48.0025, 2.005}}, "gpx"},
      {"b-on-a-point.jpg", Taken("2024:05:01 10:04:00", "+00:00"), {{48.01, 2.02}}, "gpx"},
      // Between 10:04 and 10:10: six minutes, more than the gap allowed.
      {"c-in-a-gap.jpg", Taken("2024:05:01 10:07:00", "+00:00"), std::nullopt, ""},
      {"d-before.jpg", Taken("2024:05:01 09:59:59", "+00:00"), std::nullopt, ""},
      {"e-after.jpg", Taken("2024:05:01 12:02:01", "+00:00"), std::nullopt, ""},
      // The 1.0 track, half way.
      {"f-second-file.jpg", Taken("2024:05:01 12:01:00", "+00:00"), {{50.005, 8.005}}, "gpx"},
      // The short way across 180 degrees: a quarter of 0.4 degrees.
      {"f-antimeridian.jpg", Taken("2024:05:01 14:01:00", "+00:00"), {{-16.8, -180.0}}, "gpx"},
      // Its own position stays, whatever the track says.
      {"g-own-gps.jpg",
       With(Taken("2024:05:01 10:01:00", "+00:00"),
            GpsTags("40/1 0/1 0/1", "N", "3/1 0/1 0/1", "W")),
       {{40.0, -3.0}},
       "photo"},
      {"h-no-date.jpg", {}, std::nullopt, ""},
  };
  for (const Case& c : cases) WritePhoto(dir_ / (std::string("photos/") + c.name), c.tags);
  Result r = Import({});
  ASSERT_EQ(r.code, 0) << r.err;
  // no_gps counts what is left after the tracks were used: c, d, e and h. With the one photo that
  // has its own GPS and the four placed by a track, that makes the nine imported.
  EXPECT_NE(r.out.find("import imported=9 gps=1 no_gps=4 bad_gps=0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" gpx=4 nearby=0"), std::string::npos) << r.out;
  std::map<std::string, Placed> got = Positions(library_);
  for (const Case& c : cases) {
    // A name missing from the library would read as a photo without a position; the imported=9
    // above is what shows that all of them went in.
    const Placed& p = got[c.name];
    ASSERT_EQ(p.has, c.expected.has_value()) << c.name;
    EXPECT_EQ(p.source, c.source) << c.name;
    if (c.expected) {
      // Three metres leave room for rounding but not for a wrong time: the first track moves about
      // 1.9 km in its first 240 seconds, so one second off is already some 8 m.
      EXPECT_LT(Metres(p.lat, p.lon, c.expected->first, c.expected->second), 3.0) << c.name;
    }
  }

  // The report counts the positions by where they came from (status is in
  // StatusNamesHandSetPlacesAndPositionSources).
  ASSERT_TRUE(WriteFile(dir_ / "atlas.json",
                        "{\"type\":\"Topology\",\"objects\":{\"countries\":{\"type\":"
                        "\"GeometryCollection\",\"geometries\":[]}},\"arcs\":[]}"));
  // The atlas holds no countries at all, and the report must still succeed, as its counts by
  // source come from the library.
  Result report = RunHost(
      {"report", "--media", media_, "--out", dir_ / "report.html", "--atlas", dir_ / "atlas.json"});
  ASSERT_EQ(report.code, 0) << report.err;
  const std::string page = testkit::ReadFile(dir_ / "report.html");
  // The same 1 and 4 as in the import's summary. The closing bracket after the number keeps a 1
  // from matching a 10.
  for (const char* count : {"data-source=\"photo\">from the photos <b class=\"n\">1<",
                            "data-source=\"gpx\">from GPS tracks <b class=\"n\">4<",
                            "data-source=\"nearby\">from photos taken nearby in time <b "
                            "class=\"n\">0<"})
    EXPECT_NE(page.find(count), std::string::npos) << count;

  // A larger gap allowed takes the photo in the gap: 3/6 of the way.
  Result wide = Import({"--gpx-max-gap", "7"});
  ASSERT_EQ(wide.code, 0) << wide.err;
  // The photo was stored without a position by the first import, so this also shows that importing
  // again can place a known photo. Placed is copied because the map is a temporary that ends with
  // this statement.
  const Placed gap = Positions(library_)["c-in-a-gap.jpg"];
  ASSERT_TRUE(gap.has);
  EXPECT_LT(Metres(gap.lat, gap.lon, 48.015, 2.03), 3.0);
  EXPECT_EQ(gap.source, "gpx");
}

// The time in UTC is the clock time less the offset less the drift: for the last case 12:02:00 - 2
// h - 60 s = 10:01:00. The two tracks are what makes a mistake visible, since the unshifted time
// lies on the other one.
TEST_F(GpxImport, TheCameraOffsetAndDriftPlaceTheClockTime) {
  // A camera at +02:00: 12:01 on its clock is 10:01 UTC (48.0025, 2.005);
  // read as UTC it would be 12:01, on the other track (50.005, 8.005).
  struct Case {
    const char* what;
    std::vector<Tag> tags;
    std::vector<std::string> options;
    double lat, lon;
    // Whether the host must say that it took the clock as UTC; true when neither a tag nor an
    // option gives an offset.
    bool saysUtc;
  } cases[] = {
      {"offset option",
       Taken("2024:05:01 12:01:00"),
       {"--camera-offset", "+02:00"},
       48.0025,
       2.005,
       false},
      {"offset tag", Taken("2024:05:01 12:01:00", "+02:00"), {}, 48.0025, 2.005, false},
      {"the tag wins",
       Taken("2024:05:01 12:01:00", "+02:00"),
       {"--camera-offset", "-05:00"},
       48.0025,
       2.005,
       false},
      {"no offset", Taken("2024:05:01 12:01:00"), {}, 50.005, 8.005, true},
      // Its clock a minute ahead: 12:02 on it is 10:01 UTC.
      {"drift",
       Taken("2024:05:01 12:02:00"),
       {"--camera-offset", "+02:00", "--camera-drift", "60"},
       48.0025,
       2.005,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A directory and library of its own for each case, because p.jpg has the same name in all of
    // them and a stored position could outlast the next import. The tracks still come from the
    // fixture's dir_.
    TempDir dir;
    const std::string media = dir / "media";
    WritePhoto(dir / "photos/p.jpg", c.tags);
    std::vector<std::string> args = {"import",       "--media", media,         "--gpx",
                                     dir_ / "a.gpx", "--gpx",   dir_ / "b.gpx"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(dir / "photos");
    Result r = RunHost(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const Placed p = Positions(media + "/library-1.sqlite")["p.jpg"];
    // In the case where the tag wins, using the option's -05:00 instead would give 17:01 UTC,
    // after both tracks, and the photo would have no position.
    ASSERT_TRUE(p.has);
    EXPECT_LT(Metres(p.lat, p.lon, c.lat, c.lon), 3.0) << p.lat << "," << p.lon;
    // Compared as a truth value, so the note is also wrong when it appears although an offset was
    // given.
    EXPECT_EQ(r.err.find("taken as UTC") != std::string::npos, c.saysUtc) << r.err;
  }
}

// The photo lies on the good track, so it would be imported and placed if the host went on with
// that track alone.
TEST_F(GpxImport, ABrokenOrForeignTrackIsRefusedWhole) {
  WritePhoto(dir_ / "photos/p.jpg", Taken("2024:05:01 10:01:00", "+00:00"));
  const std::string good = dir_ / "a.gpx";
  struct Case {
    const char* what;
    std::string text;
    std::string where;  // file:line in the message
  } cases[] = {
      {"cut short",
       "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>\n"
       "<trkpt lat=\"48\" lon=\"2\"><time>2024-05-01T10:00:00Z</time></trkpt>\n",
       "bad.gpx:3"},
      {"bad time",
       "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>\n\n"
       "<trkpt lat=\"48\" lon=\"2\"><time>yesterday</time></trkpt></trkseg></trk></gpx>\n",
       "bad.gpx:3"},
      {"bad latitude",
       "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>\n"
       "<trkpt lat=\"91\" "
       "lon=\"2\"><time>2024-05-01T10:00:00Z</time></trkpt></trkseg></trk></gpx>\n",
       "bad.gpx:2"},
      {"foreign", "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document/></kml>\n", "bad.gpx:1"},
      {"no namespace", "<gpx><trk><trkseg/></trk></gpx>\n", "bad.gpx:1"},
      {"no timed point",
       "<gpx xmlns=\"http://www.topografix.com/GPX/1/0\"><trk><trkseg><trkpt lat=\"1\" "
       "lon=\"2\"/></trkseg></trk></gpx>",
       "bad.gpx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile(dir_ / "bad.gpx", c.text));
    // The good track is named first, so the refusal has to come after one file has already been
    // read well. Exit code 8 sets this apart from the 1 for an unreadable photo.
    Result r = RunHost(
        {"import", "--media", media_, "--gpx", good, "--gpx", dir_ / "bad.gpx", dir_ / "photos"});
    EXPECT_EQ(r.code, 8) << r.err;
    EXPECT_NE(r.err.find(c.where), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing imported"), std::string::npos) << r.err;
    // Holds whether the library was never made or has no rows, as ReadLibrary gives an empty list
    // for both. All cases share media_, so a row left by one would show in those after it.
    EXPECT_TRUE(ReadLibrary(library_).empty());
  }
}

// The photos with GPS of their own are the anchors and the others are to be placed from them. a3
// is 4 of the 10 minutes from a1 to a2, so 48.0 + 0.4 * 0.1 = 48.04 and 2.0 + 0.4 * 0.1 = 2.04; a4
// has an anchor on one side only and takes its position unchanged.
TEST(NearbyImport, SameCameraInterpolatesAnotherCameraGivesNothing) {
  TempDir dir;
  const std::string media = dir / "media";
  // No offset is given for any photo here, so their clocks are all read alike and the minutes
  // between them are what counts.
  auto canon = [](const char* clock) { return Taken(clock, "", "Canon", "Canon EOS R5"); };
  struct Case {
    const char* name;
    std::vector<Tag> tags;
    std::optional<std::pair<double, double>> expected;
    const char* source;
  } cases[] = {
      {"a1.jpg",
       With(canon("2024:05:01 10:00:00"), GpsTags("48/1 0/1 0/1", "N", "2/1 0/1 0/1", "E")),
       {{48.0, 2.0}},
       "photo"},
      {"a2.jpg",
       With(canon("2024:05:01 10:10:00"), GpsTags("481/10 0/1 0/1", "N", "21/10 0/1 0/1", "E")),
       {{48.1, 2.1}},
       "photo"},
      // Four tenths of the way from a1 to a2.
      {"a3.jpg", canon("2024:05:01 10:04:00"), {{48.04, 2.04}}, "nearby"},
      // Only a2 within ten minutes, before it.
      {"a4.jpg", canon("2024:05:01 10:15:00"), {{48.1, 2.1}}, "nearby"},
      // Fifteen minutes after a2: too far.
      {"a5.jpg", canon("2024:05:01 10:25:00"), std::nullopt, ""},
      // Another camera five minutes from a1 and a2: nothing.
      {"b1.jpg", Taken("2024:05:01 10:05:00", "", "NIKON CORPORATION", "NIKON Z 6"), std::nullopt,
       ""},
      // Its own geotagged photo lends nothing to the Canon two minutes on.
      {"b2.jpg",
       With(Taken("2024:05:01 11:00:00", "", "NIKON CORPORATION", "NIKON Z 6"),
            GpsTags("10/1 0/1 0/1", "N", "10/1 0/1 0/1", "E")),
       {{10.0, 10.0}},
       "photo"},
      {"a6.jpg", canon("2024:05:01 11:02:00"), std::nullopt, ""},
      // No camera named: never matched.
      {"c1.jpg", Taken("2024:05:01 10:04:00"), std::nullopt, ""},
  };
  for (const Case& c : cases) WritePhoto(dir / (std::string("photos/") + c.name), c.tags);
  // Off by default.
  Result plain = RunHost({"import", "--media", media, dir / "photos"});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_FALSE(Positions(media + "/library-1.sqlite")["a3.jpg"].has);

  Result r = RunHost({"import", "--media", media, "--from-nearby", "10", dir / "photos"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Both placed photos, a3 and a4, were stored by the run before, so they count as moved and not
  // as imported.
  EXPECT_NE(r.out.find("moved=2 kept_manual=0 gpx=0 nearby=2"), std::string::npos) << r.out;
  std::map<std::string, Placed> got = Positions(media + "/library-1.sqlite");
  for (const Case& c : cases) {
    const Placed& p = got[c.name];
    ASSERT_EQ(p.has, c.expected.has_value()) << c.name;
    // Photos that must stay without a position end here; their source is not compared.
    if (!c.expected) continue;
    EXPECT_EQ(p.source, c.source) << c.name;
    EXPECT_LT(Metres(p.lat, p.lon, c.expected->first, c.expected->second), 3.0) << c.name;
  }
  // A position found so stays through an import without the option, and a
  // found one is no anchor: a3 keeps what a1 and a2 gave it.
  Result again = RunHost({"import", "--media", media, dir / "photos"});
  ASSERT_EQ(again.code, 0) << again.err;
  // Checked besides a3's position, since a position cleared and found anew would otherwise go
  // unnoticed.
  EXPECT_NE(again.out.find("moved=0"), std::string::npos) << again.out;
  EXPECT_TRUE(Positions(media + "/library-1.sqlite")["a3.jpg"].has);
}

}  // namespace
}  // namespace hostapp_test
