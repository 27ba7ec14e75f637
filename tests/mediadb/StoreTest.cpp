// The library files: query plans, transactions per callback, change
// tracking of outside writes, and files that are corrupt or read-only.
#include <fstream>

#include "MediaDbFixture.h"

namespace mediadb_test {
namespace {

using devhost::mediadb::Clause;
using devhost::mediadb::Library;
using devhost::mediadb::SortKey;
using devhost::mediadb::Value;

Clause Where(const char* column, int32_t code) {
  Clause c;
  c.column = column;
  c.code = code;
  return c;
}
Clause Where(const char* column, int32_t code, Value v) {
  Clause c = Where(column, code);
  c.hasValue = true;
  c.value = std::move(v);
  return c;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class Store : public MediaDbTest {};

// The scan's selections, the status write by asset id, the cache lookup and
// the host program's look-up by path are searches on an index, never a pass
// over the whole table.
TEST_P(Store, QueriesOfThePlugInUseIndexes) {
  Library* lib = store_->Find(kLib);
  const std::vector<Clause> unplaced = {Where("lat", 8), Where("long", 8), Where("place", 9)};
  auto with = [&](Clause c) {
    auto v = unplaced;
    v.push_back(std::move(c));
    return v;
  };
  struct Case {
    const char* name;
    std::string sql;
    const char* index;
  };
  std::string changeDriven, startUp, cacheLookup;
  ASSERT_EQ(lib->SelectSql("file_info", with(Where("wherewit_status", 9)), {{"create_date", true}},
                           0, &changeDriven),
            QX_S_OK);
  ASSERT_EQ(lib->SelectSql("file_info", with(Where("wherewit_status", 19, Value::Text("Failed"))),
                           {{"create_date", true}}, 0, &startUp),
            QX_S_OK);
  ASSERT_EQ(lib->SelectSql("place_cache",
                           {Where("lat", 0, Value::Real(1.5)), Where("long", 0, Value::Real(2.5))},
                           {}, 1, &cacheLookup),
            QX_S_OK);
  const Case cases[] = {
      {"change-driven scan", changeDriven, "files_unplaced"},
      {"start-up pass", startUp, "files_unplaced"},
      {"status write", "UPDATE \"files\" SET \"wherewit_status\" = ? WHERE \"asset_id\" = ?",
       "files_asset_id"},
      {"cache lookup", cacheLookup, "sqlite_autoindex_place_cache_1"},
      {"cache delete", "DELETE FROM \"place_cache\" WHERE \"lat\" = ? AND \"long\" = ?",
       "sqlite_autoindex_place_cache_1"},
      // wherewit-host set-place finds a photo by its path.
      {"look-up by path", "SELECT count(*) FROM files WHERE path = ?", "files_path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.sql);
    auto plan = lib->QueryPlan(c.sql);
    ASSERT_FALSE(plan.empty());
    for (const auto& step : plan) {
      EXPECT_NE(step.find(c.index), std::string::npos) << Joined(plan);
      EXPECT_EQ(step.find("TEMP B-TREE"), std::string::npos) << Joined(plan);
    }
  }
}

TEST_P(Store, ACallbacksWritesLandTogetherAtTheCommit) {
  if (GetParam() == Storage::kMemory) GTEST_SKIP() << "needs a second connection";
  ASSERT_EQ(store_->AddFiles(kLib, {{1, "/a", 1.0, 1.0, 1}, {2, "/b", 2.0, 2.0, 2}}), QX_S_OK);
  auto files = Table("files");
  for (int64_t id : {1, 2}) {
    auto f = Filter();
    f->WhereInt64("asset_id", 0, id);
    auto v = Values();
    v->SetText("wherewit_status", "In_Progress");
    ASSERT_EQ(files->Update(v.Get(), f.Get()), QX_S_OK);
  }
  sqlite3* outside = Outside();
  auto inProgress = [&] {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(outside,
                                 "SELECT count(*) FROM files WHERE wherewit_status='In_Progress'",
                                 -1, &s, nullptr),
              SQLITE_OK);
    int n = -1;
    if (sqlite3_step(s) == SQLITE_ROW) n = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    return n;
  };
  EXPECT_EQ(inProgress(), 0) << "nothing visible before the callback ends";
  store_->CommitAll();
  EXPECT_EQ(inProgress(), 2);
  sqlite3_close(outside);
}

TEST_P(Store, AFailedCommitDropsEveryWriteOfTheCallback) {
  ASSERT_EQ(store_->AddFiles(kLib, {{1, "/a", 1.0, 1.0, 1}, {2, "/b", 2.0, 2.0, 2}}), QX_S_OK);
  auto files = Table("files");
  auto mark = [&](int64_t id, const char* status) {
    auto f = Filter();
    f->WhereInt64("asset_id", 0, id);
    auto v = Values();
    v->SetText("wherewit_status", status);
    return files->Update(v.Get(), f.Get());
  };
  ASSERT_EQ(mark(1, "In_Progress"), QX_S_OK);
  ASSERT_EQ(mark(2, "In_Progress"), QX_S_OK);
  // The commit fails (a commit hook that refuses stands in for a full disk).
  sqlite3* handle = store_->Find(kLib)->handle();
  sqlite3_commit_hook(
      handle, [](void*) { return 1; }, nullptr);
  logs_.clear();
  store_->CommitAll();
  sqlite3_commit_hook(handle, nullptr, nullptr);
  EXPECT_TRUE(Logged("cannot commit"));
  EXPECT_EQ(store_->CountByStatus(kLib), (std::map<std::string, int64_t>{{"", 2}}))
      << "neither write landed";
  // The next callback starts afresh.
  ASSERT_EQ(mark(2, "Done"), QX_S_OK);
  store_->CommitAll();
  EXPECT_EQ(store_->CountByStatus(kLib), (std::map<std::string, int64_t>{{"", 1}, {"Done", 1}}));
}

TEST_P(Store, OutsideWritesAndImportsAnnounceChangesButOwnWritesDoNot) {
  std::vector<int64_t> changed;
  store_->SetAnnouncer({nullptr, [&](int64_t id) { changed.push_back(id); }, nullptr});
  ASSERT_EQ(store_->AddFile(kLib, {1, "/a", 1.0, 1.0, 1}), QX_S_OK);
  EXPECT_EQ(changed, std::vector<int64_t>{kLib}) << "an import is a change";
  changed.clear();

  // The plug-in's own status write: no change, also after the next poll.
  auto f = Filter();
  f->WhereInt64("asset_id", 0, 1);
  auto v = Values();
  v->SetText("wherewit_status", "In_Progress");
  ASSERT_EQ(Table("files")->Update(v.Get(), f.Get()), QX_S_OK);
  store_->CommitAll();
  store_->Poll();
  EXPECT_TRUE(changed.empty());

  if (GetParam() == Storage::kMemory) return;
  sqlite3* outside = Outside();
  ASSERT_EQ(sqlite3_exec(outside,
                         "INSERT INTO files(asset_id, lat, long, create_date) "
                         "VALUES (2, 5.0, 6.0, 7)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  store_->Poll();
  EXPECT_EQ(changed, std::vector<int64_t>{kLib});
  store_->Poll();
  EXPECT_EQ(changed.size(), 1u) << "one change, one announcement";
  sqlite3_close(outside);
  // And the outside record is there for the plug-in.
  EXPECT_TRUE(store_->ReadFile(kLib, 2));
}

TEST_P(Store, CppApiImportsAndReadsBack) {
  ASSERT_EQ(store_->AddFiles(kLib, {{10, "/x.jpg", 45.5, -73.5, 1000},
                                    {11, "/y.jpg", std::nullopt, std::nullopt, 2000}}),
            QX_S_OK);
  auto row = [&](int64_t id) {
    auto f = Filter();
    f->WhereInt64("asset_id", 0, id);
    ComPtr<IQXDBRow> r;
    EXPECT_EQ(Table("file_info")->SelectFirst(r.Put(), f.Get()), QX_S_OK);
    return r;
  };
  double lat = 0;
  EXPECT_EQ(row(10)->GetDouble("lat", &lat), QX_S_OK);
  EXPECT_EQ(lat, 45.5);
  lat = 99;
  EXPECT_EQ(row(11)->GetDouble("lat", &lat), QX_S_FALSE) << "no coordinates";
  EXPECT_EQ(lat, 99);
  EXPECT_FALSE(store_->ReadFile(kLib, 12));
  EXPECT_EQ(store_->AddFile(99, {1, "/z", 1.0, 1.0, 1}), QX_E_INVALIDARG);
  EXPECT_TRUE(Logged("no library 99"));
}

// What another program may have stored in a coordinate column: only numbers
// and number texts read as a double; a blob is not a number, whatever its
// bytes spell.
TEST_P(Store, GetDoubleReadsOnlyNumbers) {
  struct Case {
    const char* stored;  // SQL literal written to "lat"
    HRESULT want;
    double value;  // read back; 99 = left untouched
  };
  const Case cases[] = {
      {"45.5", QX_S_OK, 45.5},          {"12", QX_S_OK, 12.0},
      {"'12.25'", QX_S_OK, 12.25},      {"'north'", QX_E_INVALIDARG, 99},
      {"x'3132'", QX_E_INVALIDARG, 99}, {"x''", QX_E_INVALIDARG, 99},
  };
  Library* lib = store_->Find(kLib);
  ASSERT_TRUE(lib);
  int64_t asset = 100;
  for (const Case& c : cases) {
    ASSERT_EQ(store_->AddFile(kLib, {asset, "/c.jpg", 1.0, 1.0, 1}), QX_S_OK);
    const std::string sql = "UPDATE files SET lat = " + std::string(c.stored) +
                            " WHERE asset_id = " + std::to_string(asset);
    ASSERT_EQ(sqlite3_exec(lib->handle(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    auto f = Filter();
    f->WhereInt64("asset_id", 0, asset);
    ComPtr<IQXDBRow> row;
    ASSERT_EQ(Table("file_info")->SelectFirst(row.Put(), f.Get()), QX_S_OK);
    double lat = 99;
    EXPECT_EQ(row->GetDouble("lat", &lat), c.want) << c.stored;
    EXPECT_EQ(lat, c.value) << c.stored;
    ++asset;
  }
}

INSTANTIATE_TEST_SUITE_P(Storage, Store, testing::Values(Storage::kMemory, Storage::kDisk),
                         StorageName);

// A closed library is its main file alone, so that another program, or a
// copy of that one file, sees every committed row. The library has two
// connections once a select was streamed (the writer and the reader), and
// only a connection that may write folds the write-ahead log back into the
// file and removes it when it is the last to close.
class Closing : public MediaDbTest {
 protected:
  // Imports the files, streams them all through a result set, marks each
  // one "Done" while the set walks and commits: rows that only the -wal
  // file holds until the close. The set is handed back, still open.
  ComPtr<IQXDBResultSet> StreamAndWrite(const std::vector<int64_t>& ids) {
    std::vector<FileRecord> files;
    for (int64_t id : ids) files.push_back({id, "/p.jpg", 1.0, 2.0, id});
    EXPECT_EQ(store_->AddFiles(kLib, files), QX_S_OK);
    auto table = Table("files");
    ComPtr<IQXDBResultSet> rs;
    EXPECT_EQ(table->Select(rs.Put(), nullptr, nullptr), QX_S_OK);
    size_t walked = 0;
    while (rs && rs->HasMore()) {
      ComPtr<IQXDBRow> row;
      EXPECT_EQ(rs->NextRow(row.Put()), QX_S_OK);
      int64_t id = -1;
      if (row) row->GetInt64("asset_id", &id);
      auto f = Filter();
      f->WhereInt64("asset_id", 0, id);
      auto v = Values();
      v->SetText("wherewit_status", "Done");
      EXPECT_EQ(table->Update(v.Get(), f.Get()), QX_S_OK);
      ++walked;
    }
    EXPECT_EQ(walked, ids.size());
    store_->CommitAll();
    EXPECT_TRUE(std::filesystem::exists(store_->LibraryPath(kLib) + "-wal"))
        << "the writes wait in the log while the library is open";
    return rs;
  }

  // The asset ids marked "Done" in a copy of the main file without its
  // -wal and -shm files, opened as another program would.
  std::vector<int64_t> DoneInACopyOfTheMainFile(const std::string& path) {
    const std::string copy = *temp_ / "copy.sqlite";
    std::filesystem::copy_file(path, copy);
    std::vector<int64_t> done;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT asset_id FROM files WHERE wherewit_status = 'Done'"
                                 " ORDER BY asset_id",
                                 -1, &s, nullptr),
              SQLITE_OK);
    while (s && sqlite3_step(s) == SQLITE_ROW) done.push_back(sqlite3_column_int64(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return done;
  }

  void ExpectOneWholeFile(const std::string& path, const std::vector<int64_t>& ids) {
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(path + "-shm"));
    EXPECT_EQ(DoneInACopyOfTheMainFile(path), ids);
  }
};

// The plug-in's road: the result set is released, then the database and
// the store go.
TEST_P(Closing, AfterAStreamedSelectTheLibraryIsOneWholeFile) {
  const std::vector<int64_t> ids = {1, 2, 3, 4, 5};
  const std::string path = store_->LibraryPath(kLib);
  StreamAndWrite(ids).Reset();
  db_->Close();
  db_.Reset();
  store_.reset();
  ExpectOneWholeFile(path, ids);
}

// The host program shuts the store down while a result set is still held:
// the reader, kept by that set, is the last connection to close.
TEST_P(Closing, AResultSetHeldPastShutdownStillLeavesOneWholeFile) {
  const std::vector<int64_t> ids = {1, 2, 3};
  const std::string path = store_->LibraryPath(kLib);
  ComPtr<IQXDBResultSet> rs = StreamAndWrite(ids);
  store_->Shutdown();
  rs.Reset();
  ExpectOneWholeFile(path, ids);
}

INSTANTIATE_TEST_SUITE_P(Storage, Closing, testing::Values(Storage::kDisk), StorageName);

// Files on disk that cannot be used as they are.
class BadFiles : public testing::Test {
 protected:
  void SetUp() override {
    devhost::mediadb::SetLogSink([this](const std::string& l) { logs_.push_back(l); });
  }
  void TearDown() override { devhost::mediadb::SetLogSink(nullptr); }
  // Library 5 with one file, written and closed.
  std::string MakeLibrary() {
    MediaStore store(dir_);
    EXPECT_EQ(store.CreateLibrary(5), QX_S_OK);
    std::vector<FileRecord> files;
    for (int i = 0; i < 2000; ++i) files.push_back({i, "/photo.jpg", 1.0 + i, 2.0, i});
    EXPECT_EQ(store.AddFiles(5, files), QX_S_OK);
    return store.LibraryPath(5);
  }
  bool Logged(const std::string& part) const {
    for (const auto& l : logs_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  testkit::TempDir temp_{"mediadb-test"};
  std::string dir_ = temp_.Path();
  std::vector<std::string> logs_;
};

TEST_F(BadFiles, GarbageFileIsLeftOutWithALogLine) {
  std::ofstream(dir_ + "/library-3.sqlite") << std::string(8192, 'x');
  auto store = std::make_shared<MediaStore>(dir_);
  EXPECT_EQ(store->Load(), QX_S_OK);
  EXPECT_EQ(store->Find(3), nullptr);
  EXPECT_TRUE(Logged("library-3.sqlite")) << "the log names the file";
  ComPtr<IQXMediaDatabase> db =
      ComPtr<IQXMediaDatabase>::Adopt(devhost::mediadb::NewMediaDatabase(store));
  ASSERT_EQ(db->Initialize(nullptr), QX_S_OK);
  ComPtr<IQXMediaLibrary> lib;
  EXPECT_LT(db->OpenLibrary(3, lib.Put()), 0);
  EXPECT_FALSE(lib);
}

TEST_F(BadFiles, DamagedPagesFailTheQueryNotTheHost) {
  std::string path = MakeLibrary();
  {
    // Overwrite everything after the first pages (the schema stays readable).
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0, std::ios::end);
    auto size = static_cast<long>(f.tellp());
    ASSERT_GT(size, 4 * 4096);
    f.seekp(3 * 4096);
    f << std::string(size - 3 * 4096, '\xA5');
  }
  auto store = std::make_shared<MediaStore>(dir_);
  ASSERT_EQ(store->Load(), QX_S_OK);
  Library* lib = store->Find(5);
  ASSERT_NE(lib, nullptr) << "the schema page is intact";
  std::vector<devhost::mediadb::RowData> rows;
  logs_.clear();
  EXPECT_EQ(lib->Select("files", {}, {}, 0, &rows), devhost::mediadb::kInvalidData);
  EXPECT_FALSE(logs_.empty());
  EXPECT_LT(store->AddFile(5, {9999, "/new", 1.0, 1.0, 1}), 0);
}

TEST_F(BadFiles, ReadOnlyFileIsReadButNotWritten) {
  std::string path = MakeLibrary();
  std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  auto store = std::make_shared<MediaStore>(dir_);
  ASSERT_EQ(store->Load(), QX_S_OK);
  ASSERT_NE(store->Find(5), nullptr);
  EXPECT_TRUE(Logged("read-only"));

  ComPtr<IQXMediaDatabase> db =
      ComPtr<IQXMediaDatabase>::Adopt(devhost::mediadb::NewMediaDatabase(store));
  ASSERT_EQ(db->Initialize(nullptr), QX_S_OK);
  ComPtr<IQXMediaLibrary> lib;
  ASSERT_EQ(db->OpenLibrary(5, lib.Put()), QX_S_OK);
  ComPtr<IQXDBTable> files;
  ASSERT_EQ(lib->GetTable("files", files.Put()), QX_S_OK);
  ComPtr<IQXDBCondition> cond = ComPtr<IQXDBCondition>::Adopt(devhost::mediadb::NewCondition());
  ComPtr<IQXDBFilter> filter;
  ASSERT_EQ(cond.Query(filter), QX_S_OK);
  ASSERT_EQ(filter->WhereInt64("asset_id", 0, 7), QX_S_OK);
  ComPtr<IQXDBRow> row;
  EXPECT_EQ(files->SelectFirst(row.Put(), filter.Get()), QX_S_OK) << "reads work";
  EXPECT_TRUE(row);

  auto values = devhost::ValueMap::Create();
  values->SetText("wherewit_status", "In_Progress");
  EXPECT_EQ(files->Update(values.Get(), filter.Get()), devhost::mediadb::kAccessDenied);
  store->CommitAll();
  auto state = store->ReadFile(5, 7);
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->status);
  EXPECT_EQ(store->AddFile(5, {1, "/x", 1.0, 1.0, 1}), devhost::mediadb::kAccessDenied);
}

TEST(LibraryFileName, OnlyTheCanonicalNameNamesALibrary) {
  struct Case {
    const char* name;
    bool ok;
    int64_t id;
  } cases[] = {
      {"library-7.sqlite", true, 7},
      {"library-0.sqlite", true, 0},
      {"library--3.sqlite", true, -3},
      {"library-9223372036854775807.sqlite", true, INT64_MAX},
      {"library-9223372036854775808.sqlite", false, 0},
      {"library-007.sqlite", false, 0},
      {"library-.sqlite", false, 0},
      {"library-7.sqlite-wal", false, 0},
      {"library-7x.sqlite", false, 0},
      {"Library-7.sqlite", false, 0},
      {"library- 7.sqlite", false, 0},
  };
  for (const auto& c : cases) {
    int64_t id = 0;
    EXPECT_EQ(devhost::mediadb::ParseLibraryFileName(c.name, &id), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(id, c.id) << c.name;
    }
  }
}

}  // namespace
}  // namespace mediadb_test
