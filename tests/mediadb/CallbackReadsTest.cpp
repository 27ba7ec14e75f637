// The reads of a callback share one read transaction, and its first write
// takes the write lock from it. What a callback reads and writes stays what
// it was with a read transaction per read: another program's commit between
// callbacks is seen by the next one, a commit between a callback's read and
// its write (a stale snapshot) is written over as before, hand-set places
// included, and a write waits for another program's lock as before.
#include <chrono>
#include <thread>

#include "MediaDbFixture.h"
#include "devhost/HostContext.h"
#include "devhost/mediadb/MediaDatabase.h"

namespace mediadb_test {
namespace {

using devhost::mediadb::Library;

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK)
      << sql << ": " << (error ? error : "");
  sqlite3_free(error);
}

std::string Text(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  std::string out = "?";
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(s, 0);
    out = t ? reinterpret_cast<const char*>(t) : "";
  }
  sqlite3_finalize(s);
  return out;
}

class CallbackReads : public MediaDbTest {
 protected:
  void SetUp() override {
    MediaDbTest::SetUp();
    store_->SetCallbackProbe([this] { return inCallback_; });
    ASSERT_EQ(store_->AddFiles(kLib, {{1, "/a.jpg", 1.0, 2.0, 10}, {2, "/b.jpg", 1.0, 2.0, 11}}),
              QX_S_OK);
    Exec(store_->Find(kLib)->handle(),
         "INSERT INTO place_cache (lat, long, place, expiration) VALUES (1.0, 2.0, 'Paris', 1)");
    outside_ = Outside();
  }
  void TearDown() override {
    if (outside_) sqlite3_close(outside_);
    MediaDbTest::TearDown();
  }

  // One callback of the loop: the probe says so while it runs, and the
  // after-callback hook follows.
  template <class Fn>
  void Callback(Fn fn) {
    inCallback_ = true;
    fn();
    inCallback_ = false;
    store_->CallbackEnded();
  }

  // The plug-in's cache-hit path: the cache row's place, read through the
  // interfaces ("" when there is none).
  std::string ReadCache() {
    auto filter = Filter();
    EXPECT_EQ(filter->WhereDouble("lat", 0, 1.0), QX_S_OK);
    EXPECT_EQ(filter->JoinDouble(QXDB_AND, "long", 0, 2.0), QX_S_OK);
    ComPtr<IQXDBRow> row;
    EXPECT_EQ(Table("place_cache")->SelectFirst(row.Put(), filter.Get()), QX_S_OK);
    const char* place = nullptr;
    if (row) row->GetText("place", &place);
    return place ? place : "";
  }
  // ... and the status write that follows it.
  HRESULT WritePlace(int64_t asset, const std::string& place) {
    auto filter = Filter();
    EXPECT_EQ(filter->WhereInt64("asset_id", 0, asset), QX_S_OK);
    auto values = Values();
    values->SetText("place", place.c_str());
    values->SetText("wherewit_status", "Done");
    return Table("files")->Update(values.Get(), filter.Get());
  }
  std::string PlaceOf(int64_t asset) {
    const std::string sql = "SELECT place FROM files WHERE asset_id = " + std::to_string(asset);
    return Text(outside_, sql.c_str());
  }

  bool inCallback_ = false;
  sqlite3* outside_ = nullptr;
};

TEST_P(CallbackReads, AnotherProgramsCommitBetweenCallbacksIsSeenByTheNext) {
  const struct {
    const char* name;
    bool writes;  // the first callback writes after its read, or only reads
  } cases[] = {{"cache hit", true}, {"read only", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exec(outside_, "UPDATE place_cache SET place = 'Paris'");
    std::string first;
    Callback([&] {
      first = ReadCache();
      if (c.writes) {
        EXPECT_EQ(WritePlace(1, first), QX_S_OK);
      }
    });
    EXPECT_EQ(first, "Paris");
    // Between callbacks the library holds no lock and no snapshot: another
    // program writes without waiting.
    Library* lib = store_->Find(kLib);
    EXPECT_FALSE(lib->inReads());
    EXPECT_TRUE(sqlite3_get_autocommit(lib->handle()));
    sqlite3_busy_timeout(outside_, 0);
    Exec(outside_, "UPDATE place_cache SET place = 'Lyon'");
    sqlite3_busy_timeout(outside_, 2000);
    std::string second;
    Callback([&] {
      second = ReadCache();
      EXPECT_EQ(WritePlace(2, second), QX_S_OK);
    });
    EXPECT_EQ(second, "Lyon");
    EXPECT_EQ(PlaceOf(2), "Lyon");
    if (c.writes) {
      EXPECT_EQ(PlaceOf(1), "Paris");
    }
  }
}

// Another program commits after the callback's read and before its write:
// the write lock cannot come from the read's snapshot, and the write is made
// as it was without one, over what the other program committed. A column
// place_source added meanwhile guards the place set by hand at once.
TEST_P(CallbackReads, ACommitBetweenReadAndWriteIsWrittenOverAsBefore) {
  const struct {
    const char* name;
    const char* outside;
    const char* place1;  // file 1 afterwards
    const char* place2;
  } cases[] = {
      {"a row of another file", "UPDATE files SET place = 'Rome' WHERE asset_id = 2", "Paris",
       "Rome"},
      {"the same file", "UPDATE files SET place = 'Rome' WHERE asset_id = 1", "Paris", ""},
      {"a place set by hand",
       "ALTER TABLE files ADD COLUMN place_source TEXT;"
       "UPDATE files SET place = 'Home', place_source = 'manual' WHERE asset_id = 1",
       "Home", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exec(outside_, "UPDATE files SET place = NULL, wherewit_status = NULL");
    // Statements of every shape exist before the other program commits.
    Callback([&] { EXPECT_EQ(WritePlace(1, ReadCache()), QX_S_OK); });
    Exec(outside_, "UPDATE files SET place = NULL, wherewit_status = NULL");
    logs_.clear();
    Callback([&] {
      const std::string place = ReadCache();
      Exec(outside_, c.outside);
      EXPECT_EQ(WritePlace(1, place), QX_S_OK);
    });
    EXPECT_EQ(PlaceOf(1), c.place1);
    EXPECT_EQ(PlaceOf(2), c.place2);
    EXPECT_FALSE(Logged("cannot")) << (logs_.empty() ? "" : logs_.back());
  }
}

// Another program holds the write lock while a callback reads and writes:
// the read goes through at once (a reader never waits in WAL mode), the
// write waits for the lock as before, and fails as before when it does not
// come within the busy time-out.
TEST_P(CallbackReads, AWriteWaitsForAnotherProgramsLockAsBefore) {
  // The lock is let go while the write waits.
  Exec(outside_, "BEGIN IMMEDIATE; UPDATE files SET place = 'Rome' WHERE asset_id = 2");
  std::thread release([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Exec(outside_, "COMMIT");
  });
  std::string place;
  HRESULT written = QX_E_FAIL;
  Callback([&] {
    place = ReadCache();
    written = WritePlace(1, place);
  });
  release.join();
  EXPECT_EQ(place, "Paris");
  EXPECT_EQ(written, QX_S_OK);
  EXPECT_EQ(PlaceOf(1), "Paris");
  EXPECT_EQ(PlaceOf(2), "Rome");

  // The lock is kept past the busy time-out (2 s): the write fails with the
  // log line a write that cannot begin has always had.
  Exec(outside_, "BEGIN IMMEDIATE; UPDATE files SET place = 'Oslo' WHERE asset_id = 2");
  logs_.clear();
  Callback([&] {
    place = ReadCache();
    written = WritePlace(2, place);
  });
  Exec(outside_, "COMMIT");
  EXPECT_EQ(place, "Paris");
  EXPECT_TRUE(QX_FAILED(written));
  EXPECT_TRUE(Logged("cannot begin a write")) << (logs_.empty() ? "" : logs_.back());
  EXPECT_EQ(PlaceOf(2), "Oslo");
  // The next callback starts afresh.
  Callback([&] { EXPECT_EQ(WritePlace(2, ReadCache()), QX_S_OK); });
  EXPECT_EQ(PlaceOf(2), "Paris");
}

INSTANTIATE_TEST_SUITE_P(Storage, CallbackReads, testing::Values(Storage::kDisk), StorageName);

// The development host's loop tells the store when a callback runs: a read
// in a delivered callback holds its read transaction until the callback has
// ended; a read outside the loop (the plug-in's attach) stands alone.
TEST(CallbackReadsOnHost, OnlyReadsInsideACallbackShareATransaction) {
  testkit::TempDir temp("callback-reads");
  devhost::HostConfig config;
  config.clock = devhost::ClockKind::kManual;
  config.mediaPath = temp.Path();
  config.logSink = [](const std::string&) {};
  ComPtr<devhost::HostContext> host = devhost::HostContext::Create(config);
  auto store = devhost::mediadb::MediaStoreOf(*host);
  ASSERT_TRUE(store);
  ASSERT_EQ(store->CreateLibrary(1), QX_S_OK);
  ComPtr<IQXMediaDatabase> db =
      ComPtr<IQXMediaDatabase>::Adopt(devhost::mediadb::NewMediaDatabase(store));
  ASSERT_EQ(db->Initialize(nullptr), QX_S_OK);
  auto readUser = [&] {
    ComPtr<IQXMediaLibrary> lib;
    EXPECT_EQ(db->OpenLibrary(1, lib.Put()), QX_S_OK);
    ComPtr<IQXDBTable> table;
    EXPECT_EQ(lib->GetTable("cloud_user", table.Put()), QX_S_OK);
    int64_t value = 0;
    if (table) {
      EXPECT_EQ(table->SelectInt64(&value, "connected", nullptr), QX_S_FALSE);
    }
  };
  Library* lib = store->Find(1);
  readUser();
  EXPECT_FALSE(lib->inReads()) << "outside a callback";
  bool heldInside = false;
  host->Loop().Post([&] {
    readUser();
    heldInside = lib->inReads();
  });
  host->Loop().RunUntilIdle();
  EXPECT_TRUE(heldInside);
  EXPECT_FALSE(lib->inReads()) << "after the callback";
  EXPECT_TRUE(sqlite3_get_autocommit(lib->handle()));
  db->Close();
  db.Reset();
  store.reset();
  host->Shutdown();
}

}  // namespace
}  // namespace mediadb_test
