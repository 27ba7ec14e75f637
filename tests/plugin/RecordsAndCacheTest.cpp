// Status records (WriteResolution, UpdateFileText) and the place cache
// (LookupPlaceCache, StorePlaceCache) on the host's database, with the
// plug-in's clock fixed by the test.
#include <gtest/gtest.h>

#include "PluginFixture.h"
#include "library/LibraryRecords.h"

namespace plugintest {
namespace {

// Checks the plug-in's record writer and place cache by calling them directly and reading the rows
// back through the host's store, not through the plug-in. AttachQuiet has to run before plugin_ is
// used, because it creates the object. Only the UpdateFileText test does without a plug-in and
// opens the table through the host's interfaces. Requests share one default point, so cache tests
// can tell rows apart by library alone, and expiry is driven by moving TestClock::seconds by hand.
// Nothing here advances the host's loop.
class RecordsTest : public PluginTest {
 protected:
  void AttachQuiet() {
    ASSERT_EQ(AttachNew(), QX_S_OK);
    // Comes after the attach because AttachNew makes a new object, and the clock is set on that
    // object's cache.
    plugin_->Cache().SetClock(&TestClock::Now);
    // The counter is static, so this also undoes any advance left by an earlier test in the same
    // process.
    TestClock::seconds = 1000000;
  }
};

TEST_F(RecordsTest, WriteResolutionWritesPlaceDataAndStatus) {
  struct Case {
    const char* place;
    const char* placeData;
    std::optional<std::string> wantPlace;
    std::optional<std::string> wantData;  // the file starts with "old data"
    const char* wantStatus;
  };
  // An empty text never overwrites a column: row 1 keeps "old data". The place alone decides the
  // status, so row 2 ends as Failed and its place data is dropped although it is not empty.
  const Case cases[] = {
      {"Paris", "", "Paris", "old data", "Done"},
      {"", "{\"country\":\"FR\"}", std::nullopt, "old data", "Failed"},
      {"Paris", "{\"country\":\"FR\"}", "Paris", "{\"country\":\"FR\"}", "Done"},
  };
  ASSERT_TRUE(MakeLibrary(1));
  AttachQuiet();
  int64_t asset = 1;
  for (const Case& c : cases) {
    // Starts from a status that is neither outcome, so both Done and Failed show up as a change.
    AddFile(1, asset, 48.8566, 2.3522, 0, "In_Progress");
    SetFileColumn(1, asset, "place_data", "old data");
    plugin_->Records().WriteResolution(Request(1, asset, c.place, c.placeData));
    std::optional<FileState> file = Store()->ReadFile(1, asset);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->place, c.wantPlace) << "row " << asset;
    EXPECT_EQ(file->placeData, c.wantData) << "row " << asset;
    EXPECT_EQ(file->status, c.wantStatus) << "row " << asset;
    ++asset;
  }
}

TEST_F(RecordsTest, WriteResolutionUpdatesEveryRecordOfTheAsset) {
  ASSERT_TRUE(MakeLibrary(1));
  AddFile(1, 9, 48.8566, 2.3522, 1);
  // Same asset id with another create date, which gives a second record; the update has to reach
  // both.
  AddFile(1, 9, 48.8566, 2.3522, 2);
  AttachQuiet();
  plugin_->Records().WriteResolution(Request(1, 9, "Paris"));
  EXPECT_EQ(Store()->CountByStatus(1)["Done"], 2);

  // A library that is not there: library 1, which has the asset, is not
  // written in its place, and no library 77 appears.
  AddFile(1, 10, 48.8566, 2.3522, 3, "In_Progress");
  plugin_->Records().WriteResolution(Request(77, 10, "Lyon"));
  // An empty place would mark the asset Failed. Both records of asset 9 in library 1 are Done by
  // now, so a stray write would lower the Done count checked below.
  plugin_->Records().WriteResolution(Request(77, 9, ""));
  std::optional<FileState> file = Store()->ReadFile(1, 10);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, "In_Progress");
  EXPECT_EQ(file->place, std::nullopt);
  EXPECT_EQ(Store()->CountByStatus(1)["Done"], 2);
  EXPECT_EQ(Store()->CountByStatus(1)["Failed"], 0);
  EXPECT_EQ(Store()->Find(77), nullptr);
}

TEST_F(RecordsTest, UpdateFileTextNeedsConditionAndValues) {
  ASSERT_TRUE(MakeLibrary(1));
  AddFile(1, 1, 48.8566, 2.3522);
  ComPtr<IQXMediaDatabase> database;
  ASSERT_EQ(Factory().Create(CLSID_QXMediaDatabase, database), QX_S_OK);
  ASSERT_EQ(database->Initialize(Context()), QX_S_OK);
  ComPtr<IQXMediaLibrary> library;
  ASSERT_EQ(database->OpenLibrary(1, library.Put()), QX_S_OK);
  ComPtr<IQXDBTable> files;
  ASSERT_EQ(library->GetTable("files", files.Put()), QX_S_OK);
  ComPtr<IQXObjectFactory> factory;
  ASSERT_EQ(QXQuery(Context(), factory), QX_S_OK);

  struct Case {
    const char* what;
    unsigned failingCreate;  // 1: the condition, 2: the value map
  };
  const Case cases[] = {{"no condition", 1}, {"no value map", 2}};
  for (const Case& c : cases) {
    Factory().FailCreate(c.failingCreate);
    EXPECT_EQ(
        UpdateFileText(0, files.Get(), factory.Get(), "asset_id", 1, "wherewit_status", "Done"),
        QX_E_HOST_OBJECT_MISSING)
        << c.what;
    // Switches the injected failure off, so that it cannot reach the successful call after the
    // loop.
    Factory().FailCreate(0);
    // The status is still null, so the failed call returned before it changed the row.
    EXPECT_EQ(Status(1, 1), std::nullopt) << c.what;
  }
  EXPECT_TRUE(QX_SUCCEEDED(
      UpdateFileText(0, files.Get(), factory.Get(), "asset_id", 1, "wherewit_status", "Done")));
  EXPECT_EQ(Status(1, 1), "Done");
  // Released from the inside out, table before library, so that neither reference is still held
  // when the database closes.
  files.Reset();
  library.Reset();
  database->Close();
}

class PlaceCacheTest : public RecordsTest {
 protected:
  // The lookup writes its answer into the request, which starts with empty texts. A miss therefore
  // reads as two empty strings, while a hit without place data has only the second one empty.
  std::pair<std::string, std::string> Lookup(int64_t library) {
    PlaceRequest request = Request(library, 1);
    plugin_->Records().LookupPlaceCache(request);
    return {request.place.Text(), request.placeData.Text()};
  }
  // The duration is in milliseconds, whereas the test clock counts seconds.
  void SetDuration(int64_t library, int64_t duration) {
    devhost::mediadb::CloudUser user;
    user.placeCacheDuration = duration;
    ASSERT_EQ(Store()->SetCloudUser(library, user), QX_S_OK);
  }
};

TEST_F(PlaceCacheTest, RowAnswersUntilItsExpirationThenGoes) {
  ASSERT_TRUE(MakeLibrary(1));
  SetDuration(1, 5000);
  AttachQuiet();
  plugin_->Records().StorePlaceCache(Request(1, 1, "Paris"));  // no place data
  std::vector<CacheRow> rows = CacheRows(1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].lat, 48.8566);
  EXPECT_EQ(rows[0].lon, 2.3522);
  EXPECT_EQ(rows[0].place, "Paris");
  // Empty place data is stored as NULL, and the lookup below gives it back as an empty string.
  EXPECT_EQ(rows[0].placeData, std::nullopt);
  // 1000000 s is 1000000000 ms, so the row expires at 1000005000. Five seconds later the clock
  // equals that value; the sixth second passes it.
  EXPECT_EQ(rows[0].expiration, TestClock::seconds * 1000 + 5000);

  TestClock::seconds += 5;  // now == expiration: still valid
  EXPECT_EQ(Lookup(1), std::make_pair(std::string("Paris"), std::string()));
  EXPECT_EQ(CacheRows(1).size(), 1u);
  TestClock::seconds += 1;  // later: a miss that deletes the row
  EXPECT_EQ(Lookup(1), std::make_pair(std::string(), std::string()));
  EXPECT_TRUE(CacheRows(1).empty());
}

TEST_F(PlaceCacheTest, DefaultDurationIsThirtyDays) {
  struct Case {
    const char* what;
    std::optional<int64_t> duration;
  };
  const Case cases[] = {{"no user row", std::nullopt}, {"stored 0", 0}};
  AttachQuiet();
  int64_t library = 1;
  for (const Case& c : cases) {
    // A library for each case, so that neither a row nor a user setting carries over from the
    // previous one.
    ASSERT_TRUE(MakeLibrary(library));
    if (c.duration) SetDuration(library, *c.duration);
    plugin_->Records().StorePlaceCache(Request(library, 1, "Paris", "{\"a\":1}"));
    std::vector<CacheRow> rows = CacheRows(library);
    ASSERT_EQ(rows.size(), 1u) << c.what;
    // 30 * 24 * 3600 * 1000 = 2592000000 ms, too large for a signed 32-bit integer. This check is
    // what shows that a stored 0 means the default: with a real duration of 0 the lookup below
    // would still hit, as the clock has not moved.
    EXPECT_EQ(rows[0].expiration, TestClock::seconds * 1000 + 2592000000LL) << c.what;
    EXPECT_EQ(rows[0].placeData, "{\"a\":1}") << c.what;
    EXPECT_EQ(Lookup(library), std::make_pair(std::string("Paris"), std::string("{\"a\":1}")));
    ++library;
  }
}

TEST_F(PlaceCacheTest, LibrariesKeepTheirOwnRows) {
  ASSERT_TRUE(MakeLibrary(1));
  ASSERT_TRUE(MakeLibrary(2));
  // Library 2 gets no duration and so uses the thirty-day default, which lets one clock step
  // expire only library 1's row.
  SetDuration(1, 1000);
  AttachQuiet();
  plugin_->Records().StorePlaceCache(Request(1, 1, "One"));
  EXPECT_EQ(Lookup(2).first, "") << "library 2 has no row yet";
  plugin_->Records().StorePlaceCache(Request(2, 1, "Two"));
  EXPECT_EQ(Lookup(1).first, "One");
  EXPECT_EQ(Lookup(2).first, "Two");

  TestClock::seconds += 2;  // library 1's row has expired, library 2's has not
  EXPECT_EQ(Lookup(1).first, "");
  EXPECT_EQ(Lookup(2).first, "Two");
  EXPECT_TRUE(CacheRows(1).empty());
  EXPECT_EQ(CacheRows(2).size(), 1u);
}

TEST_F(PlaceCacheTest, LibraryThatIsNotThereIsNeitherAskedNorWritten) {
  ASSERT_TRUE(MakeLibrary(1));
  AttachQuiet();
  plugin_->Records().StorePlaceCache(Request(1, 1, "One"));
  // Library 77 does not exist: its lookup must not find library 1's row, and
  // its store must not land in library 1.
  EXPECT_EQ(Lookup(77), std::make_pair(std::string(), std::string()));
  plugin_->Records().StorePlaceCache(Request(77, 1, "Seventy-seven"));
  std::vector<CacheRow> rows = CacheRows(1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].place, "One");
  EXPECT_EQ(Store()->Find(77), nullptr);
}

TEST_F(PlaceCacheTest, RowIsKeyedByTheCacheCoordinatesNotTheExactOnes) {
  ASSERT_TRUE(MakeLibrary(1));
  AttachQuiet();
  PlaceRequest stored = Request(1, 1, "Paris");
  // Only the exact position changes; the cache coordinates stay at 48.8566 and 2.3522 as Request
  // set them. The test supplies the cell itself, so the truncation is not exercised here.
  stored.latitude = 48.85669;
  stored.longitude = 2.35228;
  plugin_->Records().StorePlaceCache(stored);
  std::vector<CacheRow> rows = CacheRows(1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].lat, 48.8566);
  EXPECT_EQ(rows[0].lon, 2.3522);
  // Another file of the same cell finds it.
  PlaceRequest other = Request(1, 2);
  other.latitude = 48.85661;
  other.longitude = 2.35221;
  plugin_->Records().LookupPlaceCache(other);
  EXPECT_STREQ(other.place.Text(), "Paris");
}

TEST_F(PlaceCacheTest, EmptyPlaceIsNotStored) {
  ASSERT_TRUE(MakeLibrary(1));
  AttachQuiet();
  // The place data is filled in to show that it cannot justify a row without a place.
  plugin_->Records().StorePlaceCache(Request(1, 1, "", "{\"a\":1}"));
  EXPECT_TRUE(CacheRows(1).empty());
}

}  // namespace
}  // namespace plugintest
