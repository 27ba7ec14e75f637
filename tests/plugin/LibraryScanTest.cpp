// The library scan: which files it takes, the cache coordinates it gives
// them (seen through the cache rows that answer them) and the statuses.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

#include "PluginFixture.h"
#include "devhost/stubs/MediaDatabase.h"

namespace plugintest {
namespace {

constexpr int64_t kFar = INT64_MAX / 2;

class LibraryScanTest : public PluginTest {
 protected:
  // Attached; the library is made afterwards so that its announcement
  // brings a change-driven scan, 10 ms after Settle.
  void AttachThenMakeLibrary(int64_t library) {
    ASSERT_EQ(AttachNew(), QX_S_OK);
    ASSERT_TRUE(MakeLibrary(library));
  }
  void ScanAndDrain() {
    Settle();
    Loop().AdvanceBy(10);
  }
};

TEST_F(LibraryScanTest, CoordinatesAreTruncatedAndUnusableOnesFail) {
  struct Case {
    double lat, lon;
    bool usable;
    double cacheLat, cacheLon;  // the cell that must answer a usable file
  };
  const Case cases[] = {
      {0, 0, false, 0, 0},
      {0.00004, -0.00009, false, 0, 0},  // both truncate to 0
      {90.00005, 10, true, 90.0, 10.0},
      {-91.2, 10, false, 0, 0},
      {10, 180.5, false, 0, 0},
      {-33.86789, 151.20732, true, -33.8678, 151.2073},  // toward zero
  };
  AttachThenMakeLibrary(1);
  int64_t asset = 1;
  for (const Case& c : cases) {
    AddFile(1, asset, c.lat, c.lon);
    if (c.usable) {
      AddCacheRow(1, c.cacheLat, c.cacheLon, ("cell " + std::to_string(asset)).c_str(), nullptr,
                  kFar);
    }
    ++asset;
  }
  ScanAndDrain();
  asset = 1;
  for (const Case& c : cases) {
    EXPECT_EQ(Status(1, asset), c.usable ? "In_Progress" : "Failed")
        << "at " << c.lat << ", " << c.lon;
    ++asset;
  }

  Loop().AdvanceBy(5000);
  asset = 1;
  for (const Case& c : cases) {
    std::optional<FileState> file = Store()->ReadFile(1, asset);
    ASSERT_TRUE(file);
    if (c.usable) {
      EXPECT_EQ(file->status, "Done") << "at " << c.lat << ", " << c.lon;
      EXPECT_EQ(file->place, "cell " + std::to_string(asset)) << "at " << c.lat << ", " << c.lon;
    } else {
      EXPECT_EQ(file->status, "Failed");
      EXPECT_EQ(file->place, std::nullopt);
    }
    ++asset;
  }
}

TEST_F(LibraryScanTest, PrecisionComesFromTheSignedInUser) {
  struct Case {
    const char* what;
    std::optional<devhost::mediadb::CloudUser> user;
    double cacheLat, cacheLon;
  };
  devhost::mediadb::CloudUser two;
  two.placeCachePrecision = 2;
  devhost::mediadb::CloudUser zero;
  zero.placeCachePrecision = 0;
  devhost::mediadb::CloudUser signedOut;
  signedOut.connected = 0;
  signedOut.placeCachePrecision = 2;
  // A foreign or hand-edited setting outside 1 to 16 digits gives the
  // default cells: 10^17 and more scales a coordinate past what a signed
  // 64-bit integer holds, and no digits or fewer make cells of 10 degrees
  // and more, one place for a whole country.
  auto stored = [](int64_t precision) {
    devhost::mediadb::CloudUser user;
    user.placeCachePrecision = precision;
    return user;
  };
  const Case cases[] = {
      {"no user row", std::nullopt, 48.8566, 2.3522},
      {"precision 2", two, 48.85, 2.35},
      {"stored 0 means 4", zero, 48.8566, 2.3522},
      {"only a signed-out user", signedOut, 48.8566, 2.3522},
      {"precision 5", stored(5), 48.85661, 2.35222},
      {"17 means 4", stored(17), 48.8566, 2.3522},
      {"18 means 4", stored(18), 48.8566, 2.3522},
      {"400 means 4", stored(400), 48.8566, 2.3522},
      {"-1 means 4", stored(-1), 48.8566, 2.3522},
      {"-400 means 4", stored(-400), 48.8566, 2.3522},
      {"INT64_MAX means 4", stored(INT64_MAX), 48.8566, 2.3522},  // low 32 bits: -1
      {"INT64_MIN means 4", stored(INT64_MIN), 48.8566, 2.3522},  // low 32 bits: 0
  };
  ASSERT_EQ(AttachNew(), QX_S_OK);
  int64_t library = 10;
  for (const Case& c : cases) {
    ASSERT_TRUE(MakeLibrary(library));
    if (c.user) {
      ASSERT_EQ(Store()->SetCloudUser(library, *c.user), QX_S_OK);
    }
    AddFile(library, 1, 48.85661, 2.35222);
    AddCacheRow(library, c.cacheLat, c.cacheLon, c.what, nullptr, kFar);
    ++library;
  }
  ScanAndDrain();
  Loop().AdvanceBy(5000);
  library = 10;
  for (const Case& c : cases) {
    std::optional<FileState> file = Store()->ReadFile(library, 1);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, "Done") << c.what;
    EXPECT_EQ(file->place, c.what);
    ++library;
  }
}

TEST_F(LibraryScanTest, ChangeDrivenScanTakesOnlyFilesWithoutStatusOrPlace) {
  AttachThenMakeLibrary(1);
  AddFile(1, 1, 10.5, 20.5);  // taken
  AddFile(1, 2, 10.5, 20.5, 0, "Failed");
  AddFile(1, 3, 10.5, 20.5, 0, "In_Progress");
  AddFile(1, 4, 10.5, 20.5, 0, "Done");
  AddFile(1, 5, 10.5, 20.5);
  SetFileColumn(1, 5, "place", "Somewhere");
  AddCacheRow(1, 10.5, 20.5, "Cached", nullptr, kFar);
  ScanAndDrain();
  Loop().AdvanceBy(5000);

  struct Want {
    int64_t asset;
    std::optional<std::string> status;
    std::optional<std::string> place;
  };
  const Want wants[] = {
      {1, "Done", "Cached"},     {2, "Failed", std::nullopt},    {3, "In_Progress", std::nullopt},
      {4, "Done", std::nullopt}, {5, std::nullopt, "Somewhere"},
  };
  for (const Want& w : wants) {
    std::optional<FileState> file = Store()->ReadFile(1, w.asset);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, w.status) << "asset " << w.asset;
    EXPECT_EQ(file->place, w.place) << "asset " << w.asset;
  }
}

// A coordinate that the database cannot give as a number (a text that is
// no number, a blob) makes the file "Failed" without a request. Cache rows
// stand ready at the places a misread coordinate would ask for (0 for the
// unreadable one, 12 for the blob x'3132' read as digits), so a wrong read
// shows up as a stored place.
TEST_F(LibraryScanTest, UnreadableCoordinateFailsWithoutRequest) {
  struct Case {
    const char* lat;  // SQL literals stored in the file's record
    const char* lon;
    bool readable;
  };
  const Case cases[] = {
      {"'north'", "10.5", false}, {"x'3132'", "10.5", false}, {"47.5", "'east'", false},
      {"47.5", "x'3132'", false}, {"'47.5'", "10.5", true},
  };
  AttachThenMakeLibrary(1);
  int64_t asset = 1;
  for (const Case& c : cases) {
    AddFile(1, asset, 1.0, 1.0);
    const std::string sql = "UPDATE files SET lat = " + std::string(c.lat) + ", long = " + c.lon +
                            " WHERE asset_id = " + std::to_string(asset);
    ASSERT_EQ(sqlite3_exec(Store()->Find(1)->handle(), sql.c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK);
    ++asset;
  }
  AddCacheRow(1, 0, 10.5, "latitude read as 0", nullptr, kFar);
  AddCacheRow(1, 12, 10.5, "latitude read as 12", nullptr, kFar);
  AddCacheRow(1, 47.5, 0, "longitude read as 0", nullptr, kFar);
  AddCacheRow(1, 47.5, 12, "longitude read as 12", nullptr, kFar);
  AddCacheRow(1, 47.5, 10.5, "Readable", nullptr, kFar);
  ScanAndDrain();
  Loop().AdvanceBy(5000);
  asset = 1;
  for (const Case& c : cases) {
    std::optional<FileState> file = Store()->ReadFile(1, asset);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, c.readable ? "Done" : "Failed") << c.lat << ", " << c.lon;
    EXPECT_EQ(file->place, c.readable ? std::optional<std::string>("Readable") : std::nullopt)
        << c.lat << ", " << c.lon;
    ++asset;
  }
}

// A file whose asset_id cannot be read as a number, or is NULL, has no
// record the scan could write to: it is passed over. Its place or its
// "Failed" must not land on the record of asset 0, the id an unread one
// would be taken for.
struct UnreadableAssetId {
  const char* what;
  const char* sql;  // leaves asset 0 alone
};

class FileWithUnreadableAssetId : public LibraryScanTest,
                                  public testing::WithParamInterface<UnreadableAssetId> {};

INSTANTIATE_TEST_SUITE_P(
    Ids, FileWithUnreadableAssetId,
    testing::Values(
        UnreadableAssetId{"Text", "UPDATE files SET asset_id = 'x' || asset_id WHERE asset_id > 0"},
        // The column holds no NULL; the view the scan selects from gives one.
        UnreadableAssetId{"Null",
                          "DROP VIEW file_info; CREATE VIEW file_info AS SELECT CASE WHEN "
                          "asset_id > 0 THEN NULL ELSE asset_id END AS asset_id, lat, long, "
                          "place, wherewit_status, create_date FROM files"}),
    [](const testing::TestParamInfo<UnreadableAssetId>& info) { return info.param.what; });

TEST_P(FileWithUnreadableAssetId, IsPassedOver) {
  AttachThenMakeLibrary(1);
  AddFile(1, 0, 30.5, 40.5, 1, "Done");
  SetFileColumn(1, 0, "place", "Home");
  AddFile(1, 1, 10.5, 20.5, 3);  // usable coordinates, answered by the cache
  AddFile(1, 2, 0, 0, 2);        // unusable coordinates: would be "Failed"
  AddCacheRow(1, 10.5, 20.5, "Paris", nullptr, kFar);
  sqlite3* db = Store()->Find(1)->handle();
  ASSERT_EQ(sqlite3_exec(db, GetParam().sql, nullptr, nullptr, nullptr), SQLITE_OK);
  ScanAndDrain();
  Loop().AdvanceBy(5000);
  Store()->CommitAll();

  std::optional<FileState> bystander = Store()->ReadFile(1, 0);
  ASSERT_TRUE(bystander);
  EXPECT_EQ(bystander->place, "Home");
  EXPECT_EQ(bystander->status, "Done");
  sqlite3_stmt* rows = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT asset_id, place IS NULL AND wherewit_status IS NULL "
                               "FROM files WHERE asset_id != 0 ORDER BY asset_id",
                               -1, &rows, nullptr),
            SQLITE_OK);
  int passedOver = 0;
  while (sqlite3_step(rows) == SQLITE_ROW) {
    EXPECT_EQ(sqlite3_column_int(rows, 1), 1)
        << "file " << reinterpret_cast<const char*>(sqlite3_column_text(rows, 0)) << " written";
    ++passedOver;
  }
  sqlite3_finalize(rows);
  EXPECT_EQ(passedOver, 2);
}

// A media database whose "file_info" result sets are the test's: the real
// database's, with NextRow failing as the test says. Everything else goes
// to the real objects.
class ScriptedRows final : public devhost::ComObject<devhost::DBResultSetStub> {
 public:
  // fails(n): whether the n-th NextRow (from 1) fails; `advance`: whether a
  // failing NextRow still uses up its row.
  ScriptedRows(ComPtr<IQXDBResultSet> inner, std::function<bool(int)> fails, bool advance)
      : ComObject("test.ScriptedRows"), inner_(inner), fails_(fails), advance_(advance) {}
  void* FindInterface(const QXGUID& iid) override {
    return iid == IUnknown::iid ? static_cast<IQXDBResultSet*>(this) : nullptr;
  }
  int32_t QXCALL HasMore() override { return inner_->HasMore(); }
  HRESULT QXCALL NextRow(IQXDBRow** row) override {
    if (!fails_(++calls_)) return inner_->NextRow(row);
    if (advance_) {
      ComPtr<IQXDBRow> lost;
      inner_->NextRow(lost.Put());
    }
    *row = nullptr;
    return QX_E_FAIL;
  }
  int calls_ = 0;

 private:
  ComPtr<IQXDBResultSet> inner_;
  std::function<bool(int)> fails_;
  bool advance_;
};

class ScriptedTable final : public devhost::ComObject<devhost::DBTableStub> {
 public:
  ScriptedTable(ComPtr<IQXDBTable> inner, std::function<ScriptedRows*(ComPtr<IQXDBResultSet>)> wrap)
      : ComObject("test.ScriptedTable"), inner_(inner), wrap_(wrap) {}
  void* FindInterface(const QXGUID& iid) override {
    return iid == IUnknown::iid ? static_cast<IQXDBTable*>(this) : nullptr;
  }
  HRESULT QXCALL Insert(IQXDBValues* values, void* reserved, int32_t mode) override {
    return inner_->Insert(values, reserved, mode);
  }
  HRESULT QXCALL Select(IQXDBResultSet** result, IQXDBFilter* filter,
                        IQXDBSortOrder* sort) override {
    ComPtr<IQXDBResultSet> rows;
    HRESULT hr = inner_->Select(rows.Put(), filter, sort);
    *result = rows ? wrap_(rows) : nullptr;
    return hr;
  }
  HRESULT QXCALL SelectFirst(IQXDBRow** row, IQXDBFilter* filter) override {
    return inner_->SelectFirst(row, filter);
  }
  HRESULT QXCALL Update(IQXDBValues* values, IQXDBFilter* filter) override {
    return inner_->Update(values, filter);
  }
  HRESULT QXCALL Delete(IQXDBFilter* filter) override { return inner_->Delete(filter); }
  HRESULT QXCALL SelectInt64(int64_t* value, const char* column,
                             IQXDBCondition* condition) override {
    return inner_->SelectInt64(value, column, condition);
  }

 private:
  ComPtr<IQXDBTable> inner_;
  std::function<ScriptedRows*(ComPtr<IQXDBResultSet>)> wrap_;
};

class ScriptedLibrary final : public devhost::ComObject<devhost::MediaLibraryStub> {
 public:
  ScriptedLibrary(ComPtr<IQXMediaLibrary> inner,
                  std::function<ScriptedRows*(ComPtr<IQXDBResultSet>)> wrap)
      : ComObject("test.ScriptedLibrary"), inner_(inner), wrap_(wrap) {}
  void* FindInterface(const QXGUID& iid) override {
    return iid == IUnknown::iid ? static_cast<IQXMediaLibrary*>(this) : nullptr;
  }
  HRESULT QXCALL GetId(int64_t* id) override { return inner_->GetId(id); }
  HRESULT QXCALL GetTable(const char* name, IQXDBTable** table) override {
    HRESULT hr = inner_->GetTable(name, table);
    if (*table && std::string(name) == "file_info") {
      ComPtr<IQXDBTable> real = ComPtr<IQXDBTable>::Adopt(*table);
      *table = devhost::NewObject<ScriptedTable>(real, wrap_);
    }
    return hr;
  }

 private:
  ComPtr<IQXMediaLibrary> inner_;
  std::function<ScriptedRows*(ComPtr<IQXDBResultSet>)> wrap_;
};

class ScriptedDatabase final : public devhost::ComObject<devhost::MediaDatabaseStub> {
 public:
  ScriptedDatabase(ComPtr<IQXMediaDatabase> inner,
                   std::function<ScriptedRows*(ComPtr<IQXDBResultSet>)> wrap)
      : ComObject("test.ScriptedDatabase"), inner_(inner), wrap_(wrap) {}
  void* FindInterface(const QXGUID& iid) override {
    return iid == IUnknown::iid ? static_cast<IQXMediaDatabase*>(this) : nullptr;
  }
  HRESULT QXCALL Initialize(IUnknown* context) override { return inner_->Initialize(context); }
  HRESULT QXCALL Close() override { return inner_->Close(); }
  HRESULT QXCALL OpenLibrary(int64_t id, IQXMediaLibrary** library) override {
    HRESULT hr = inner_->OpenLibrary(id, library);
    if (*library) {
      ComPtr<IQXMediaLibrary> real = ComPtr<IQXMediaLibrary>::Adopt(*library);
      *library = devhost::NewObject<ScriptedLibrary>(real, wrap_);
    }
    return hr;
  }
  HRESULT QXCALL GetLibraries(IQXMediaLibraryList** list) override {
    return inner_->GetLibraries(list);
  }

 private:
  ComPtr<IQXMediaDatabase> inner_;
  std::function<ScriptedRows*(ComPtr<IQXDBResultSet>)> wrap_;
};

class RowFailureTest : public LibraryScanTest {
 protected:
  // The plug-in's media database is the scripted one; every "file_info"
  // selection fails its rows as `fails` says.
  void AttachScripted(std::function<bool(int)> fails, bool advance) {
    ComPtr<IQXMediaDatabase> real;
    ASSERT_EQ(Factory().Create(CLSID_QXMediaDatabase, real), QX_S_OK);
    auto wrap = [this, fails, advance](ComPtr<IQXDBResultSet> rows) {
      ScriptedRows* scripted = devhost::NewObject<ScriptedRows>(rows, fails, advance);
      last_ = scripted;
      return scripted;
    };
    Factory().Register(CLSID_QXMediaDatabase, [real, wrap](void** out) {
      *out = static_cast<IQXMediaDatabase*>(devhost::NewObject<ScriptedDatabase>(real, wrap));
      return QX_S_OK;
    });
    AttachThenMakeLibrary(1);
  }
  void TearDown() override {
    Factory().Unregister(CLSID_QXMediaDatabase);
    LibraryScanTest::TearDown();
  }
  ScriptedRows* last_ = nullptr;  // the latest result set (not held)
};

// One row that the database fails to deliver is passed over like a null
// row; the files after it are taken as usual.
TEST_F(RowFailureTest, FailedRowIsSkippedAndTheScanGoesOn) {
  AttachScripted([](int call) { return call == 2; }, true);
  for (int64_t asset = 1; asset <= 4; ++asset) AddFile(1, asset, 10.5, 20.5, 100 - asset);
  AddCacheRow(1, 10.5, 20.5, "Cached", nullptr, kFar);
  ScanAndDrain();
  Loop().AdvanceBy(5000);
  // Newest first: asset 1, then 2 (the failed row), 3 and 4.
  EXPECT_EQ(Status(1, 1), "Done");
  EXPECT_EQ(Status(1, 2), std::nullopt) << "the failed row was taken";
  EXPECT_EQ(Status(1, 3), "Done");
  EXPECT_EQ(Status(1, 4), "Done");
}

// The limit on failing rows counts failures in a row only: every second
// of 40 rows failing is no stuck result set, and the 20 delivered files
// all end "Done".
TEST_F(RowFailureTest, EverySecondRowFailingStillGivesTheOthers) {
  AttachScripted([](int call) { return call % 2 == 0; }, true);
  for (int64_t asset = 1; asset <= 40; ++asset) AddFile(1, asset, 10.5, 20.5, 100 - asset);
  AddCacheRow(1, 10.5, 20.5, "Cached", nullptr, kFar);
  ScanAndDrain();
  Loop().AdvanceBy(5000);
  int done = 0;
  for (int64_t asset = 1; asset <= 40; ++asset) {
    // Newest first: the odd NextRow calls deliver assets 1, 3, ... 39.
    const std::optional<std::string> status = Status(1, asset);
    EXPECT_EQ(status, asset % 2 ? std::optional<std::string>("Done") : std::nullopt) << asset;
    done += status == "Done";
  }
  EXPECT_EQ(done, 20);
}

// A result set that reports a row but never delivers one does not hold the
// scan (nor the loop) for ever.
TEST_F(RowFailureTest, ResultSetThatDoesNotMoveOnEndsTheScan) {
  AttachScripted([](int) { return true; }, false);
  AddFile(1, 1, 10.5, 20.5);
  ScanAndDrain();
  ASSERT_NE(last_, nullptr);
  EXPECT_LT(last_->calls_, 1000);
  EXPECT_EQ(Status(1, 1), std::nullopt);
}

TEST_F(LibraryScanTest, UnknownLibraryChangesNothing) {
  AttachThenMakeLibrary(1);
  AddFile(1, 1, 10.5, 20.5, 0, "In_Progress");
  ScanAndDrain();
  ASSERT_EQ(Schedule().Pending(), 0u);
  plugin_->Scan().ScanLibrary(42, 0);
  plugin_->Scan().ScanLibrary(42, 1);
  // A queued request would have scheduled its dispatch by now.
  EXPECT_EQ(Schedule().Pending(), 0u);
  EXPECT_EQ(Status(1, 1), "In_Progress");
  EXPECT_EQ(Store()->Find(42), nullptr);
}

}  // namespace
}  // namespace plugintest
