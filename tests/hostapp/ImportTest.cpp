// import: photos generated here go into a library with the position, date
// and id the host reads from their EXIF; importing again adds only new ones.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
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
namespace fs = std::filesystem;

// Runs the host's import command on photos written with chosen EXIF tags, then compares its
// summary line, its exit code and the rows of the SQLite library. Each test has its own TempDir:
// the photos are written first, RunHost imports them to its end, and the database is opened only
// after the child has finished. The last test also asks SQLite for a query plan, to see that a
// look-up by path uses an index and that a later import brings a dropped one back.
TEST(Import, ReadsGpsWithEveryHemisphereAndLeavesBadPositionsWithout) {
  TempDir dir;
  const std::string media = dir / "media";
  const std::string dms = "48/1 51/1 2400/100";  // 48.85666...
  const std::string dms2 = "2/1 21/1 0/1";       // 2.35
  // The same angle in degrees: the seconds are the rational 2400/100 = 24, so the latitude is 48 +
  // 51/60 + 24/3600 = 48.856666...
  const double a = 48.0 + 51.0 / 60 + 24.0 / 3600, b = 2.35;
  struct Case {
    const char* name;
    std::vector<Tag> tags;
    bool coords;
    double lat, lon;
  } cases[] = {
      {"a-ne.jpg", GpsTags(dms, "N", dms2, "E"), true, a, b},
      {"b-se.jpg", GpsTags(dms, "S", dms2, "E"), true, -a, b},
      {"c-nw.jpg", GpsTags(dms, "N", dms2, "W"), true, a, -b},
      {"d-sw.JPG", GpsTags(dms, "S", dms2, "W"), true, -a, -b},
      {"e-none.jpg", {}, false, 0, 0},
      {"f-no-ref.jpg", GpsTags(dms, "", dms2, "E"), false, 0, 0},
      {"g-zero-denominator.jpg", GpsTags("48/0 0/1 0/1", "N", dms2, "E"), false, 0, 0},
      {"h-out-of-range.jpg", GpsTags("95/1 0/1 0/1", "N", dms2, "E"), false, 0, 0},
      {"i-latitude-only.jpg", GpsTags(dms, "N", "", ""), false, 0, 0},
      {"j-unknown-ref.jpg", GpsTags(dms, "X", dms2, "E"), false, 0, 0},
  };
  for (const Case& c : cases) WritePhoto(dir / (std::string("photos/sub/") + c.name), c.tags);
  // Appears in none of the counts below: ten photos are imported and nothing is called unreadable.
  WriteFile(dir / "photos/notes.txt", "not a photo");

  Result r = RunHost({"import", "--media", media, dir / "photos"});
  ASSERT_EQ(r.code, 0) << r.err;
  // no_gps includes the bad positions: the five photos f to j, whose GPS tags give no usable
  // position, and e, which has no tags, make 6. With the 4 placed ones that is the 10 imported.
  EXPECT_NE(r.out.find("import imported=10 gps=4 no_gps=6 bad_gps=5 already=0 unreadable=0"),
            std::string::npos)
      << r.out;

  std::vector<Row> rows = ReadLibrary(media + "/library-1.sqlite");
  // Fatal on a mismatch, because the loop uses the row number as an index into cases.
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) {
    const Case& c = cases[i];  // sorted by path, so in table order
    EXPECT_EQ(fs::path(rows[i].path).filename(), c.name);
    EXPECT_EQ(rows[i].assetId, static_cast<int64_t>(i + 1)) << c.name;
    EXPECT_EQ(rows[i].hasCoords, c.coords) << c.name;
    if (c.coords) {
      // A billionth of a degree is about a tenth of a millimetre, so a position rounded on its way
      // into the library would fail.
      EXPECT_NEAR(rows[i].lat, c.lat, 1e-9) << c.name;
      EXPECT_NEAR(rows[i].lon, c.lon, 1e-9) << c.name;
    }
  }
}

TEST(Import, DatesComeFromTheExifClockAndTheLibraryIdIsChosen) {
  TempDir dir;
  const std::string media = dir / "media";
  WritePhoto(dir / "p/original.jpg",
             {{"Exif.Photo.DateTimeOriginal", Exiv2::asciiString, "2021:05:06 07:08:09"},
              {"Exif.Image.DateTime", Exiv2::asciiString, "2000:01:01 00:00:00"}});
  WritePhoto(dir / "p/image-date.jpg",
             {{"Exif.Image.DateTime", Exiv2::asciiString, "2001:09:09 01:46:40"}});
  WritePhoto(dir / "p/no-date.jpg", {});
  // Set after the photo is written, since writing it would replace the times. With no date in the
  // EXIF, the host takes the file's own time.
  struct timespec times[2] = {{1234567890, 0}, {1234567890, 0}};
  utimensat(AT_FDCWD, (dir / "p/no-date.jpg").c_str(), times, 0);

  Result r = RunHost({"import", "--media", media, "--library", "7", dir / "p"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<Row> rows = ReadLibrary(media + "/library-7.sqlite");
  ASSERT_EQ(rows.size(), 3u);
  // Sorted by path: image-date, no-date, original.
  EXPECT_EQ(rows[0].created, 1000000000);
  EXPECT_EQ(rows[1].created, 1234567890);
  // 07:08:09 on 6 May 2021 read as UTC: 18753 days * 86400 + 25689 seconds. DateTimeOriginal wins
  // over the Image.DateTime of 2000 in the same photo.
  EXPECT_EQ(rows[2].created, 1620284889);
}

TEST(Import, ImportingAgainAddsOnlyNewFilesAndKeepsIds) {
  TempDir dir;
  const std::string media = dir / "media";
  WritePhoto(dir / "p/a.jpg", GpsTags("10/1 0/1 0/1", "N", "20/1 0/1 0/1", "E"));
  WritePhoto(dir / "p/c.jpg", {});
  ASSERT_EQ(RunHost({"import", "--media", media, dir / "p"}).code, 0);
  // Added after the first import, so it gets id 3 although its path sorts between a.jpg and c.jpg.
  WritePhoto(dir / "p/b.jpg", {});
  WriteFile(dir / "p/broken.jpg", "\xFF\xD8 garbage");

  // The same folder twice, once through a different spelling of the path.
  Result r = RunHost({"import", "--media", media, dir / "p", dir / "p/../p/a.jpg"});
  EXPECT_EQ(r.code, 1) << "an unreadable photo is reported with exit code 1\n" << r.err;
  // a.jpg is reached through the folder and again by the second argument, yet counts once:
  // already=2 stands for a.jpg and c.jpg.
  EXPECT_NE(r.out.find("imported=1 gps=0 no_gps=1 bad_gps=0 already=2 unreadable=1"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("broken.jpg"), std::string::npos);
  std::vector<Row> rows = ReadLibrary(media + "/library-1.sqlite");
  // The unreadable photo gets no row and does not keep b.jpg out.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(fs::path(rows[0].path).filename(), "a.jpg");
  EXPECT_EQ(fs::path(rows[1].path).filename(), "c.jpg");
  EXPECT_EQ(fs::path(rows[2].path).filename(), "b.jpg");
  EXPECT_EQ(rows[2].assetId, 3);
}

// The plan of set-place's look-up of a photo by its path.
std::string PathLookupPlan(const std::string& library) {
  std::string plan;
  sqlite3* db = nullptr;
  sqlite3_open_v2(library.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  // The parameter stays unbound, as the statement is explained and not run for a result.
  sqlite3_prepare_v2(db, "EXPLAIN QUERY PLAN SELECT count(*) FROM files WHERE path = ?", -1, &st,
                     nullptr);
  // st is still null when the statement could not be prepared, and the plan then comes back empty.
  // Column 3 of EXPLAIN QUERY PLAN holds the text of a step.
  while (st && sqlite3_step(st) == SQLITE_ROW)
    plan += reinterpret_cast<const char*>(sqlite3_column_text(st, 3)) + std::string("\n");
  sqlite3_finalize(st);
  sqlite3_close(db);
  return plan;
}

// A library made before files had an index on path gains it at its next
// import, which also gives it the host's own columns.
TEST(Import, AStoredLibraryGainsTheIndexOfItsPaths) {
  TempDir dir;
  const std::string media = dir / "media";
  const std::string library = media + "/library-1.sqlite";
  WritePhoto(dir / "p/a.jpg", GpsTags("10/1 0/1 0/1", "N", "20/1 0/1 0/1", "E"));
  ASSERT_EQ(RunHost({"import", "--media", media, dir / "p"}).code, 0);
  EXPECT_NE(PathLookupPlan(library).find("INDEX files_path"), std::string::npos)
      << PathLookupPlan(library);
  // Puts the library into the state of one made without the index. The check after it is fatal,
  // because the last look at the plan proves nothing unless the index was really gone.
  Exec(library, "DROP INDEX files_path");
  ASSERT_NE(PathLookupPlan(library).find("SCAN files"), std::string::npos)
      << PathLookupPlan(library);
  Result r = RunHost({"import", "--media", media, dir / "p"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(PathLookupPlan(library).find("INDEX files_path"), std::string::npos)
      << PathLookupPlan(library);
  // The photo was in the library already, so regaining the index must not add a second row for it.
  EXPECT_EQ(ReadLibrary(library).size(), 1u);
}

}  // namespace
}  // namespace hostapp_test
