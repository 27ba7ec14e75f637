// export --write-gps (a position from a track or nearby photos written into
// the photo's EXIF, only into photos without GPS tags) and --sidecar-name
// base (PHOTO.xmp, refused where two photos of one stem would share one).
#include <sqlite3.h>

#include <cmath>
#include <exiv2/exiv2.hpp>
#include <optional>
#include <string>
#include <utility>

#include "ExifPhoto.h"
#include "HostProcess.h"
#include "LibraryFile.h"
#include "gtest/gtest.h"
#include "testkit/TempDir.h"

namespace hostapp_test {
namespace {

using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

// The GPS position of a photo's EXIF (degrees from the rationals, with the
// references), none without the tags.
std::optional<std::pair<double, double>> GpsOf(const std::string& photo) {
  auto image = Exiv2::ImageFactory::open(photo);
  image->readMetadata();
  const Exiv2::ExifData& exif = image->exifData();
  auto degrees = [&](const char* key, const char* ref) -> std::optional<double> {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    auto r = exif.findKey(Exiv2::ExifKey(ref));
    if (it == exif.end() || r == exif.end() || it->count() != 3) return std::nullopt;
    double v = 0, scale = 1;
    for (long i = 0; i < 3; ++i, scale *= 60) v += it->toFloat(i) / scale;
    return r->toString() == "S" || r->toString() == "W" ? -v : v;
  };
  auto lat = degrees("Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef");
  auto lon = degrees("Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef");
  if (!lat || !lon) return std::nullopt;
  return std::make_pair(*lat, *lon);
}

std::string XmpCity(const std::string& file) {
  auto image = Exiv2::ImageFactory::open(file);
  image->readMetadata();
  auto it = image->xmpData().findKey(Exiv2::XmpKey("Xmp.photoshop.City"));
  return it == image->xmpData().end() ? std::string() : it->toString();
}

const char kTrack[] = R"(<gpx xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>
<trkpt lat="-33.5" lon="-70.5"><time>2024-05-01T10:00:00Z</time></trkpt>
<trkpt lat="-33.6" lon="-70.7"><time>2024-05-01T10:04:00Z</time></trkpt>
</trkseg></trk></gpx>
)";

std::vector<Tag> At(const char* clock) {
  return {{"Exif.Photo.DateTimeOriginal", Exiv2::asciiString, clock},
          {"Exif.Photo.OffsetTimeOriginal", Exiv2::asciiString, "+00:00"}};
}

class ExportOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    Exiv2::XmpParser::initialize();
    ASSERT_TRUE(WriteFile(dir_ / "track.gpx", kTrack));
  }
  Result Import() {
    return RunHost({"import", "--media", media_, "--gpx", dir_ / "track.gpx", dir_ / "photos"});
  }
  // Every photo gets a place, as a run would have given it.
  void PlaceAll() {
    Exec(library_,
         "UPDATE files SET wherewit_status='Done', place='Santiago, Chile', "
         "place_data='{\"city\":\"Santiago\",\"country\":\"Chile\"}'");
  }
  Result Export(std::vector<std::string> extra) {
    std::vector<std::string> args = {"export", "--media", media_};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunHost(args);
  }
  TempDir dir_;
  std::string media_ = dir_ / "media";
  std::string library_ = media_ + "/library-1.sqlite";
};

TEST_F(ExportOptions, WriteGpsOnlyWhenAskedAndOnlyIntoPhotosWithoutGps) {
  const std::string tracked = dir_ / "photos/tracked.jpg";  // half way: -33.55, -70.6
  const std::string own = dir_ / "photos/own.jpg";
  const std::string unusable = dir_ / "photos/unusable.jpg";  // GPS tags without references
  WritePhoto(tracked, At("2024:05:01 10:02:00"));
  std::vector<Tag> ownTags = At("2024:05:01 10:02:00");
  for (const Tag& t : GpsTags("10/1 0/1 0/1", "N", "20/1 0/1 0/1", "E")) ownTags.push_back(t);
  WritePhoto(own, ownTags);
  std::vector<Tag> badTags = At("2024:05:01 10:02:00");
  for (const Tag& t : GpsTags("10/1 0/1 0/1", "", "20/1 0/1 0/1", "")) badTags.push_back(t);
  WritePhoto(unusable, badTags);
  Result imported = Import();
  ASSERT_EQ(imported.code, 0) << imported.err;
  ASSERT_NE(imported.out.find("gpx=2"), std::string::npos) << imported.out;
  PlaceAll();
  const std::string ownBytes = ReadFile(own), badBytes = ReadFile(unusable);

  // Not asked: the photos stay as they are.
  const std::string trackedBytes = ReadFile(tracked);
  Result plain = Export({});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_NE(plain.out.find("gps_written=0"), std::string::npos) << plain.out;
  EXPECT_EQ(ReadFile(tracked), trackedBytes);

  Result r = Export({"--write-gps"});
  EXPECT_EQ(r.code, 1) << r.err;  // the unusable one is refused
  EXPECT_NE(r.out.find("gps_written=1"), std::string::npos) << r.out;
  auto gps = GpsOf(tracked);
  ASSERT_TRUE(gps.has_value());
  EXPECT_NEAR(gps->first, -33.55, 1e-7);
  EXPECT_NEAR(gps->second, -70.6, 1e-7);
  EXPECT_EQ(XmpCity(tracked + ".xmp"), "Santiago");
  EXPECT_EQ(ReadFile(own), ownBytes) << "a photo's own position is never written over";
  EXPECT_EQ(ReadFile(unusable), badBytes) << "GPS tags of its own, even unusable ones";
  EXPECT_NE(r.err.find("unusable.jpg: not written: it has GPS tags of its own"), std::string::npos)
      << r.err;

  // Written once: the photo now carries the library's position, which is
  // neither stale nor written again; import keeps it as it was.
  const std::string written = ReadFile(tracked);
  Result again = Export({"--write-gps", "--in-place"});
  EXPECT_NE(again.out.find("gps_written=0"), std::string::npos) << again.out << again.err;
  EXPECT_EQ(XmpCity(tracked), "Santiago");
  Result reimport = Import();
  EXPECT_NE(reimport.out.find("moved=0"), std::string::npos) << reimport.out;
  Result status = RunHost({"status", "--media", media_, "--json"});
  EXPECT_NE(status.out.find("\"position_source\": \"gpx\""), std::string::npos) << status.out;
}

TEST_F(ExportOptions, BaseSidecarNamesAndTheStemsTheyWouldShare) {
  WritePhoto(dir_ / "photos/alone.jpg", {});
  WritePhoto(dir_ / "photos/pair.jpg", {});
  // A raw file beside it, not imported: a raw converter reads pair.xmp for it.
  ASSERT_TRUE(WriteFile(dir_ / "photos/pair.CR2", "raw"));
  ASSERT_EQ(
      RunHost({"import", "--media", media_, dir_ / "photos/alone.jpg", dir_ / "photos/pair.jpg"})
          .code,
      0);
  PlaceAll();
  Result r = Export({"--sidecar-name", "base"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("export written=1 unchanged=0 failed=1"), std::string::npos) << r.out;
  EXPECT_EQ(XmpCity(dir_ / "photos/alone.xmp"), "Santiago");
  EXPECT_NE(access((dir_ / "photos/alone.jpg.xmp").c_str(), F_OK), 0);
  EXPECT_NE(access((dir_ / "photos/pair.xmp").c_str(), F_OK), 0);
  EXPECT_NE(r.err.find("pair.jpg: not written: its sidecar pair.xmp would be shared with pair.CR2"),
            std::string::npos)
      << r.err;
  // The default names keep them apart.
  Result full = Export({});
  EXPECT_EQ(full.code, 0) << full.err;
  EXPECT_EQ(XmpCity(dir_ / "photos/pair.jpg.xmp"), "Santiago");
  // Idempotent like the other sidecars.
  Result again = Export({"--sidecar-name", "base"});
  EXPECT_NE(again.out.find("written=0 unchanged=1 failed=1"), std::string::npos) << again.out;

  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--sidecar-name", "stem"},
        std::vector<std::string>{"--sidecar-name", "base", "--in-place"}})
    EXPECT_EQ(Export(bad).code, 2);
}

}  // namespace
}  // namespace hostapp_test
