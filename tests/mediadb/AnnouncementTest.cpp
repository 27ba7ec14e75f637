// The media database on a development host context: the "DBLibraries"
// announcements, ModTime after outside writes and imports, and the commit of
// each callback's writes in the loop's after-callback hook.
#include <sqlite3.h>

#include "MediaDbFixture.h"
#include "devhost/mediadb/MediaDatabase.h"
#include "devhost/testing/DevHostFixture.h"

namespace mediadb_test {
namespace {

// Watches the media database from two sides: through the host's own objects and property registry,
// and through separate SQLite connections that stand for other programs. ConfigureHost puts
// library 4 on disk, and each test then calls InitializeDatabase, which makes the database object
// and starts the announcements. Time passes only when a test moves the loop, so a test can look at
// the state before and after a poll or a callback.
class OnHost : public devhost::testing::DevHostFixture {
 protected:
  void ConfigureHost(devhost::HostConfig& config) override {
    // Library 4 exists on disk before the host starts.
    MediaStore before(dir_);
    EXPECT_EQ(before.CreateLibrary(4), QX_S_OK);
    EXPECT_EQ(before.AddFile(4, {40, "/old.jpg", 1.0, 2.0, 5}), QX_S_OK);
    config.mediaPath = dir_;
  }
  void TearDown() override {
    // The database reference has to go before the base class's teardown; as a member it would
    // otherwise outlast it.
    db_.Reset();
    DevHostFixture::TearDown();
  }

  std::shared_ptr<MediaStore> Store() { return devhost::mediadb::MediaStoreOf(Host()); }

  void InitializeDatabase() {
    ASSERT_EQ(Factory().Create(CLSID_QXMediaDatabase, db_), QX_S_OK);
    ASSERT_EQ(db_->Initialize(Context()), QX_S_OK);
  }

  // ModTime of library id; 0 when the property is missing.
  uint32_t ModTime(int64_t id) {
    devhost::PropertyInfo info;
    if (!Registry().Lookup("DBLibraries.Library_" + std::to_string(id) + ".ModTime", &info))
      return 0;
    return info.integer;
  }

  // Opens a new connection for each call, so it sees committed rows and none of the host's open
  // transaction. The result is -1 if the query yields no row, which keeps a failed query apart
  // from a true count of 0.
  int CountOutside(int64_t id, const char* where) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(Store()->LibraryPath(id).c_str(), &db), SQLITE_OK);
    std::string sql = std::string("SELECT count(*) FROM files WHERE ") + where;
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK);
    int n = -1;
    if (sqlite3_step(s) == SQLITE_ROW) n = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
  }

  void ExecOutside(int64_t id, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Store()->LibraryPath(id).c_str(), &db), SQLITE_OK);
    // Waits up to two seconds for a lock held by the host's connection instead of failing at once.
    sqlite3_busy_timeout(db, 2000);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }

  // Marks asset "In_Progress" through the interfaces, as the plug-in does.
  HRESULT MarkInProgress(int64_t library, int64_t asset) {
    ComPtr<IQXMediaLibrary> lib;
    HRESULT hr = db_->OpenLibrary(library, lib.Put());
    if (QX_FAILED(hr)) return hr;
    ComPtr<IQXDBTable> files;
    hr = lib->GetTable("files", files.Put());
    if (!files) return QX_E_FAIL;
    ComPtr<IQXDBCondition> cond;
    ComPtr<IQXDBFilter> filter;
    ComPtr<IQXValueMap> map;
    ComPtr<IQXDBValues> values;
    if (QX_FAILED(hr = Factory().Create(CLSID_QXDBCondition, cond))) return hr;
    // Condition and filter are two interfaces of one object, as are map and values below. What is
    // set through one is what Update reads.
    if (QX_FAILED(hr = cond.Query(filter))) return hr;
    if (QX_FAILED(hr = Factory().Create(CLSID_QXValueMap, map))) return hr;
    if (QX_FAILED(hr = map.Query(values))) return hr;
    if (QX_FAILED(hr = filter->WhereInt64("asset_id", 0, asset))) return hr;
    if (QX_FAILED(hr = values->SetText("wherewit_status", "In_Progress"))) return hr;
    // The filter names an asset id, not a row, so every record that shares the id is updated.
    return files->Update(values.Get(), filter.Get());
  }

  // Declared before dir_, which takes its path from it.
  testkit::TempDir temp_{"mediadb-test"};
  std::string dir_ = temp_.Path();
  ComPtr<IQXMediaDatabase> db_;
};

TEST_F(OnHost, InitializeAnnouncesEveryLibrary) {
  InitializeDatabase();
  devhost::PropertyInfo info;
  ASSERT_TRUE(Registry().Lookup("DBLibraries", &info));
  EXPECT_EQ(info.type, devhost::PropertyType::kComposite);
  ASSERT_TRUE(Registry().Lookup("DBLibraries.Library_4", &info));
  EXPECT_EQ(info.type, devhost::PropertyType::kComposite);
  EXPECT_NE(ModTime(4), 0u);

  // A library created later is announced at once.
  ASSERT_EQ(Store()->CreateLibrary(9), QX_S_OK);
  EXPECT_NE(ModTime(9), 0u);
  EXPECT_EQ(Registry().Children("DBLibraries"),
            (std::vector<std::string>{"DBLibraries.Library_4", "DBLibraries.Library_9"}));
}

TEST_F(OnHost, ModTimeChangesAfterAnOutsideWriteAndAnImport) {
  InitializeDatabase();
  uint32_t first = ModTime(4);
  ExecOutside(4, "INSERT INTO files(asset_id, lat, long, create_date) VALUES (41, 3.0, 4.0, 6)");
  EXPECT_EQ(ModTime(4), first) << "not before the poll";
  Loop().AdvanceBy(200);
  uint32_t second = ModTime(4);
  EXPECT_GT(second, first);

  ASSERT_EQ(Store()->AddFile(4, {42, "/new.jpg", 5.0, 6.0, 7}), QX_S_OK);
  // An import through the store moves ModTime without a poll; the loop is not advanced here.
  EXPECT_GT(ModTime(4), second);
}

TEST_F(OnHost, ALibraryFileMadeByAnotherProgramIsFoundAtThePoll) {
  InitializeDatabase();
  {
    MediaStore other(dir_);
    ASSERT_EQ(other.CreateLibrary(11), QX_S_OK);
  }
  // Library 11 was made by a second store object on the same directory, so this host learns of it
  // when it next polls.
  EXPECT_EQ(ModTime(11), 0u);
  Loop().AdvanceBy(200);
  EXPECT_NE(ModTime(11), 0u);
  ComPtr<IQXMediaLibrary> lib;
  EXPECT_EQ(db_->OpenLibrary(11, lib.Put()), QX_S_OK);
}

TEST_F(OnHost, OwnWritesCommitAfterTheCallbackAndLeaveModTime) {
  InitializeDatabase();
  // Gives asset 40 a second record beside /old.jpg, hence the 2 expected below. The import moves
  // ModTime itself, so before is read after it.
  ASSERT_EQ(Store()->AddFile(4, {40, "/twin.jpg", 1.0, 2.0, 5}), QX_S_OK);
  uint32_t before = ModTime(4);
  // The starting values of hr and seenInside are ones the checks reject, so a callback that did
  // not run fails the test.
  HRESULT hr = QX_E_FAIL;
  int seenInside = -1;
  Loop().Post([&] {
    hr = MarkInProgress(4, 40);
    seenInside = CountOutside(4, "wherewit_status = 'In_Progress'");
  });
  Loop().RunOnce();
  EXPECT_EQ(hr, QX_S_OK);
  EXPECT_EQ(seenInside, 0) << "uncommitted while the callback runs";
  EXPECT_EQ(CountOutside(4, "wherewit_status = 'In_Progress'"), 2) << "both records, committed";
  // Three times the wait after which the other tests see an outside change, so a wrong
  // announcement would have shown by now.
  Loop().AdvanceBy(600);
  EXPECT_EQ(ModTime(4), before) << "the plug-in's own writes do not announce a change";
}

TEST_F(OnHost, MissingLibraryIsRefusedWithALogLine) {
  InitializeDatabase();
  ComPtr<IQXMediaLibrary> lib;
  EXPECT_LT(db_->OpenLibrary(12, lib.Put()), 0);
  EXPECT_FALSE(lib);
  EXPECT_TRUE(Log().Saw("mediadb: no library 12"));
  EXPECT_EQ(MarkInProgress(4, 40), QX_S_OK);
  ComPtr<IQXDBCondition> cond;
  ASSERT_EQ(Factory().Create(CLSID_QXDBCondition, cond), QX_S_OK);
  // The name is refused when the condition is built, before there is a select to run.
  EXPECT_EQ(cond->WhereTest("lat) OR (1", 8), QX_E_INVALIDARG);
  EXPECT_TRUE(Log().Saw("mediadb: refused malformed column name"));
}

}  // namespace
}  // namespace mediadb_test
