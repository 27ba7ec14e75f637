// refresh (places of an older data version given back, with their cache
// rows), cache-precision, and status naming a hand-set place and where each
// position came from.
#include <cjson/cJSON.h>
#include <sqlite3.h>

#include <string>

#include "HostProcess.h"
#include "LibraryFile.h"
#include "gtest/gtest.h"
#include "testkit/TempDir.h"

namespace hostapp_test {
namespace {

using testkit::TempDir;

// Every row of a table as one text, for before/after comparisons.
std::string Dump(const std::string& library, const std::string& sql) {
  std::string out;
  sqlite3* db = nullptr;
  sqlite3_open_v2(library.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  // A failed open or prepare leaves st null and gives an empty text, which the comparisons with
  // written-out rows would show.
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const unsigned char* t = sqlite3_column_text(st, i);
      // NULL is spelled out, so a cleared column differs from an empty text in the comparisons.
      out += t ? reinterpret_cast<const char*>(t) : "NULL";
      out += "|";
    }
    out += "\n";
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// Six photos, chosen so that refresh with v2 has one for each decision it takes: 1 and 3 are older
// and share a cell, 6 has place data that cannot be read as JSON, 2 is current, 4 is set by hand
// and 5 has no status. Three photos in two cells are therefore given back.
class RefreshTest : public ::testing::Test {
 protected:
  // The import has to come first, because it makes the tables that the SQL then changes. Cells cut
  // off the further digits: 48.85661 and 48.85669 both give 48.8566, while rounding would put the
  // second into 48.8567 and part the two photos.
  void SetUp() override {
    // 1 and 3 share a cache cell at precision 4 (48.8566, 2.3522).
    ImportPhotos(dir_, media_,
                 {{"1.jpg", GpsTags("4885661/100000 0/1 0/1", "N", "235221/100000 0/1 0/1", "E")},
                  {"2.jpg", GpsTags("40/1 0/1 0/1", "N", "74/1 0/1 0/1", "W")},
                  {"3.jpg", GpsTags("4885669/100000 0/1 0/1", "N", "235229/100000 0/1 0/1", "E")},
                  {"4.jpg", GpsTags("52/1 0/1 0/1", "N", "13/1 0/1 0/1", "E")},
                  {"5.jpg", GpsTags("35/1 0/1 0/1", "N", "139/1 0/1 0/1", "E")},
                  {"6.jpg", GpsTags("33/1 0/1 0/1", "S", "151/1 0/1 0/1", "E")}});
    Exec(library_,
         "ALTER TABLE files ADD COLUMN place_source TEXT;"
         // Named by the older version v1, by the current v2, without a version.
         "UPDATE files SET wherewit_status='Done', place='Paris, France', "
         "place_data='{\"city\":\"Paris\",\"data_version\":\"v1\"}' WHERE asset_id IN (1, 3);"
         "UPDATE files SET wherewit_status='Done', place='New York, United States', "
         "place_data='{\"city\":\"New York\",\"data_version\":\"v2\"}' WHERE asset_id=2;"
         // Set by hand, its data of v1: kept.
         "UPDATE files SET wherewit_status='Done', place='Home', place_source='manual', "
         "place_data='{\"city\":\"Berlin\",\"data_version\":\"v1\"}' WHERE asset_id=4;"
         // Placed by another program (no status): kept.
         "UPDATE files SET place='Tokyo', place_data='{\"x\":1}' WHERE asset_id=5;"
         // Place data that is not JSON: older.
         "UPDATE files SET wherewit_status='Done', place='Sydney', place_data='not json' "
         "WHERE asset_id=6;"
         "INSERT INTO place_cache (lat, long, place, place_data, expiration) VALUES "
         "(48.8566, 2.3522, 'Paris, France', '{\"data_version\":\"v1\"}', 9000000000000),"
         "(40.0, -74.0, 'New York, United States', '{\"data_version\":\"v2\"}', 9000000000000),"
         "(-33.0, 151.0, 'Sydney', NULL, 9000000000000);");
  }
  // The columns refresh may clear, in a fixed order so that two dumps can be compared as text.
  std::string Files() {
    return Dump(library_,
                "SELECT asset_id, place, place_data, wherewit_status FROM files ORDER BY asset_id");
  }
  std::string Cache() {
    return Dump(library_, "SELECT lat, long, place FROM place_cache ORDER BY lat");
  }
  // Declared before the paths below, which are built from it.
  TempDir dir_;
  std::string media_ = dir_ / "media";
  std::string library_ = media_ + "/library-1.sqlite";
};

TEST_F(RefreshTest, GivesBackOlderPlacesAndTheirCellsOnceAndKeepsTheRest) {
  // Taken before the dry run, which must report the numbers of the real run and yet leave both
  // tables as they are.
  const std::string files = Files(), cache = Cache();
  Result dry = RunHost({"refresh", "--media", media_, "--data-version", "v2", "--dry-run"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_NE(dry.out.find("refresh photos=3 cells=2 cache_rows=2 kept_manual=1 dry_run=1"),
            std::string::npos)
      << dry.out;
  EXPECT_EQ(Files(), files);
  EXPECT_EQ(Cache(), cache);

  Result r = RunHost({"refresh", "--media", media_, "--data-version", "v2"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("refresh photos=3 cells=2 cache_rows=2 kept_manual=1 dry_run=0"),
            std::string::npos)
      << r.out;
  // A photo given back loses its place, place data and status together. Row 4 keeps data of v1
  // because its place was set by hand.
  EXPECT_EQ(Files(),
            "1|NULL|NULL|NULL|\n"
            "2|New York, United States|{\"city\":\"New York\",\"data_version\":\"v2\"}|Done|\n"
            "3|NULL|NULL|NULL|\n"
            "4|Home|{\"city\":\"Berlin\",\"data_version\":\"v1\"}|Done|\n"
            "5|Tokyo|{\"x\":1}|NULL|\n"
            "6|NULL|NULL|NULL|\n");
  // Both given-back cells are gone from the cache, the Sydney row too, although its place_data is
  // NULL. Had they stayed, the old names could be served again.
  EXPECT_EQ(Cache(), "40.0|-74.0|New York, United States|\n");

  // Photos 1, 3 and 6 now have no status, like photo 5, so a second run finds nothing to give
  // back.
  Result again = RunHost({"refresh", "--media", media_, "--data-version", "v2"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.out.find("refresh photos=0 cells=0 cache_rows=0"), std::string::npos)
      << again.out;
}

TEST_F(RefreshTest, RefusesAMissingOrOddDataVersion) {
  const std::string files = Files();
  // No version, an empty one, and one with quotes in it all end with exit code 2 before a row is
  // changed. The vector type is spelled out because a list of bare braces has no type the loop
  // could deduce.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"refresh", "--media", media_},
        std::vector<std::string>{"refresh", "--media", media_, "--data-version", ""},
        std::vector<std::string>{"refresh", "--media", media_, "--data-version", "v2' OR '1"}}) {
    Result r = RunHost(args);
    EXPECT_EQ(r.code, 2) << r.err;
  }
  EXPECT_EQ(Files(), files);
}

// Two cloud_user rows, so the test can see that the command changes the connected one alone. Its
// stored precision of 0 counts as not set, hence the 4 digits shown at first.
TEST_F(RefreshTest, CachePrecisionIsSetForThePluginAndChangesTheCells) {
  Exec(library_,
       "DELETE FROM cloud_user; INSERT INTO cloud_user (connected, "
       "place_cache_precision, place_cache_duration) VALUES (1, 0, 5000), (0, 6, 0)");
  Result shown = RunHost({"cache-precision", "--media", media_});
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_NE(shown.out.find("library 1: 4 digits"), std::string::npos) << shown.out;

  Result set = RunHost({"cache-precision", "--media", media_, "2"});
  ASSERT_EQ(set.code, 0) << set.err;
  // The signed-in user's row, its duration kept; the other row untouched.
  EXPECT_EQ(Dump(library_,
                 "SELECT connected, place_cache_precision, place_cache_duration FROM "
                 "cloud_user ORDER BY connected"),
            "0|6|0|\n1|2|5000|\n");
  // At 2 digits (0.01 degree) photos 1 and 3 are still one cell; so far
  // nothing else shares one.
  Result dry = RunHost({"refresh", "--media", media_, "--data-version", "v2", "--dry-run"});
  // Photos 1 and 3 both fall into 48.85, 2.35 and photo 6 into -33, 151. The cache rows are left
  // out of the check, since SetUp stored them under four-digit cells.
  EXPECT_NE(dry.out.find("photos=3 cells=2"), std::string::npos) << dry.out;

  // The command takes a narrower range than the stored value may have: 8 is refused here, though
  // up to 16 digits are used when found in the library.
  for (const char* bad : {"0", "8", "-1", "two", "4.5"}) {
    Result r = RunHost({"cache-precision", "--media", media_, bad});
    EXPECT_EQ(r.code, 2) << bad;
  }
  // A library without the signed-in row gets one.
  Exec(library_, "DELETE FROM cloud_user");
  ASSERT_EQ(RunHost({"cache-precision", "--media", media_, "5"}).code, 0);
  EXPECT_EQ(Dump(library_, "SELECT connected, place_cache_precision FROM cloud_user"), "1|5|\n");
}

// A stored precision the plug-in does not take (a foreign or hand-edited
// value outside 1 to 16 digits) gives the default cells, as the plug-in's:
// photos 1 and 3 share one.
TEST_F(RefreshTest, PrecisionOutOfRangeCountsTheDefaultCells) {
  // 17 is just past the range. 4294967296 is 2 to the 32nd, which would turn into 0 if it were cut
  // to 32 bits, so it must be read in full to be named in the message.
  for (const char* stored : {"17", "40", "-3", "4294967296"}) {
    Exec(library_, std::string("DELETE FROM cloud_user; INSERT INTO cloud_user (connected, "
                               "place_cache_precision) VALUES (1, ") +
                       stored + ")");
    Result dry = RunHost({"refresh", "--media", media_, "--data-version", "v2", "--dry-run"});
    // With the stored 17 or 40 digits in use, photos 1 and 3 would part and there would be three
    // cells.
    EXPECT_NE(dry.out.find("photos=3 cells=2"), std::string::npos) << stored << ": " << dry.out;
    Result shown = RunHost({"cache-precision", "--media", media_});
    ASSERT_EQ(shown.code, 0) << shown.err;
    // Four digits are steps of 0.0001 degree, about 11 m of latitude. The stored value is reported
    // and not silently replaced by the default.
    EXPECT_NE(shown.out.find("library 1: 4 digits (cells of about 11 m; the stored " +
                             std::string(stored) + " is out of range"),
              std::string::npos)
        << shown.out;
  }
}

TEST_F(RefreshTest, StatusNamesHandSetPlacesAndPositionSources) {
  Result r = RunHost({"status", "--media", media_});
  ASSERT_EQ(r.code, 0) << r.err;
  // SetUp gives a status to photos 1, 2, 3, 4 and 6; photo 5 has a place but no status and is not
  // among the five.
  EXPECT_NE(r.out.find("5 Done (1 of them set by hand)"), std::string::npos) << r.out;
  // The hand-set row says so, the others keep their status.
  const size_t home = r.out.find("Home");
  ASSERT_NE(home, std::string::npos);
  // Cuts out the whole line around Home. With line breaks at 100 and 150 it starts at 101 and
  // takes 50 characters, the closing break included; on the first line rfind gives npos, and npos
  // + 1 wraps to 0.
  const std::string line =
      r.out.substr(r.out.rfind('\n', home) + 1, r.out.find('\n', home) - r.out.rfind('\n', home));
  EXPECT_NE(line.find("hand-set"), std::string::npos) << line;
  EXPECT_NE(line.find("photo"), std::string::npos) << line;

  Result json = RunHost({"status", "--media", media_, "--json"});
  cJSON* doc = cJSON_Parse(json.out.c_str());
  ASSERT_NE(doc, nullptr) << json.out;
  cJSON* lib = cJSON_GetArrayItem(cJSON_GetObjectItem(doc, "libraries"), 0);
  EXPECT_EQ(cJSON_GetObjectItem(lib, "hand_set")->valueint, 1);
  cJSON* files = cJSON_GetObjectItem(lib, "files");
  int hand = 0;
  // Walks the array through its linked items. place_source is tested for being a string first,
  // because photos not set by hand need not have one.
  for (cJSON* f = files ? files->child : nullptr; f; f = f->next) {
    const cJSON* source = cJSON_GetObjectItem(f, "place_source");
    if (cJSON_IsString(source) && std::string(source->valuestring) == "manual") ++hand;
    // All six photos were imported with GPS tags of their own, so a place set by hand does not
    // change where the position came from.
    EXPECT_STREQ(cJSON_GetObjectItem(f, "position_source")->valuestring, "photo");
  }
  EXPECT_EQ(hand, 1);
  // Frees the whole tree; lib, files and the items point into it and must not be used after this.
  cJSON_Delete(doc);
}

}  // namespace
}  // namespace hostapp_test
