// What keeps the host fast on a large library without changing what the
// plug-in sees: live file counts, group commit, and selects streamed from a
// snapshot while the caller writes.
#include "MediaDbFixture.h"

namespace mediadb_test {
namespace {

using devhost::mediadb::CountFilesOf;
using devhost::mediadb::FileCounts;

std::string Describe(const FileCounts& c) {
  return "done " + std::to_string(c.done) + " failed " + std::to_string(c.failed) +
         " in_progress " + std::to_string(c.inProgress) + " waiting " + std::to_string(c.waiting) +
         " no_gps " + std::to_string(c.noGps) + " placed " + std::to_string(c.placed) + " other " +
         std::to_string(c.other) + " total " + std::to_string(c.total);
}

class Scale : public MediaDbTest {
 protected:
  HRESULT Mark(int64_t asset, const char* column, const char* text) {
    auto f = Filter();
    f->WhereInt64("asset_id", 0, asset);
    auto v = Values();
    v->SetText(column, text);
    return Table("files")->Update(v.Get(), f.Get());
  }
  int OutsideCount(const char* sql) {
    sqlite3* outside = Outside();
    sqlite3_stmt* s = nullptr;
    int n = -1;
    if (sqlite3_prepare_v2(outside, sql, -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      n = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(outside);
    return n;
  }
};

// After every kind of change the live counts equal a full count of the
// table (the grouped query, run on its own connection view).
TEST_P(Scale, LiveCountsFollowEveryWriteRollbackAndOutsideCommit) {
  devhost::mediadb::Library* lib = store_->Find(kLib);
  auto expectSame = [&](const char* after) {
    const FileCounts live = store_->LiveFileCounts(kLib);
    const FileCounts full = CountFilesOf(lib->handle());
    EXPECT_EQ(Describe(live), Describe(full)) << "after " << after;
  };
  expectSame("nothing");
  ASSERT_EQ(store_->AddFiles(kLib, {{1, "/a", 1.0, 1.0, 1},
                                    {2, "/b", 2.0, 2.0, 2},
                                    {2, "/b2", 2.0, 2.0, 3},
                                    {3, "/c", std::nullopt, std::nullopt, 4},
                                    {4, "/d", 4.0, 4.0, 5}}),
            QX_S_OK);
  expectSame("an import");
  ASSERT_EQ(Mark(2, "wherewit_status", "In_Progress"), QX_S_OK);  // two records
  expectSame("a status write of a shared asset id");
  ASSERT_EQ(Mark(2, "place", "Paris"), QX_S_OK);
  ASSERT_EQ(Mark(2, "wherewit_status", "Done"), QX_S_OK);
  ASSERT_EQ(Mark(1, "wherewit_status", "Failed"), QX_S_OK);
  ASSERT_EQ(Mark(4, "place", "Lima"), QX_S_OK);  // a place without status
  ASSERT_EQ(Mark(3, "wherewit_status", "Odd"), QX_S_OK);
  store_->CommitAll();
  expectSame("place and status writes");
  {
    auto f = Filter();
    f->WhereInt64("asset_id", 0, 3);
    ASSERT_EQ(Table("files")->Delete(f.Get()), QX_S_OK);
  }
  expectSame("a delete");
  // Writes that are rolled back (a failed commit) leave the counts as they
  // were before them.
  ASSERT_EQ(Mark(1, "wherewit_status", ""), QX_S_OK);
  lib->Rollback();
  expectSame("a rollback");
  EXPECT_EQ(store_->LiveFileCounts(kLib).failed, 1);
  if (GetParam() == Storage::kDisk) {
    sqlite3* outside = Outside();
    ASSERT_EQ(sqlite3_exec(outside,
                           "UPDATE files SET wherewit_status = NULL, place = NULL; "
                           "INSERT INTO files (asset_id, lat, long) VALUES (9, 9, 9);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(outside);
    expectSame("another program's commit");
    EXPECT_EQ(store_->LiveFileCounts(kLib).waiting, 5);
  }
}

// Group commit on a fake clock: a group is committed when its window has
// passed since its first callback, or when it holds the most callbacks.
TEST_P(Scale, GroupCommitCommitsAtTheWindowOrTheCallbackLimit) {
  if (GetParam() == Storage::kMemory) GTEST_SKIP() << "needs a second connection";
  struct Case {
    const char* name;
    uint64_t window;
    uint32_t maxCallbacks;
    uint64_t stepMs;  // clock advance after each callback
    int callbacks;
    int committedAfter;  // callbacks after which the first commit is seen; 0: never
  };
  const Case cases[] = {
      {"window 0: every callback", 0, 0, 0, 3, 1},
      {"window 100 ms, 30 ms apart", 100, 0, 30, 6, 5},
      {"window 100 ms, limit 2", 100, 2, 0, 3, 2},
      {"long window", 100000, 0, 10, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FileRecord> files;
    for (int i = 1; i <= c.callbacks; ++i) files.push_back({i, "/f", 1.0, 1.0, i});
    ASSERT_EQ(store_->AddFiles(kLib, files), QX_S_OK);
    uint64_t now = 1000;
    store_->SetClock([&now] { return now; });
    store_->SetGroupCommit(c.window, c.maxCallbacks);
    int firstSeen = 0;
    for (int i = 1; i <= c.callbacks; ++i) {
      ASSERT_EQ(Mark(i, "wherewit_status", "Done"), QX_S_OK);
      store_->CallbackEnded();
      now += c.stepMs;
      if (!firstSeen &&
          OutsideCount("SELECT count(*) FROM files WHERE wherewit_status = 'Done'") > 0)
        firstSeen = i;
    }
    EXPECT_EQ(firstSeen, c.committedAfter);
    if (c.window > 0 && !c.maxCallbacks) {
      // What stays open is committed by the poll once the window has passed.
      store_->Poll();
      const int before = OutsideCount("SELECT count(*) FROM files WHERE wherewit_status = 'Done'");
      now += c.window;
      store_->Poll();
      EXPECT_EQ(OutsideCount("SELECT count(*) FROM files WHERE wherewit_status = 'Done'"),
                c.callbacks);
      if (c.committedAfter == 0) {
        EXPECT_EQ(before, 0);
      }
    }
    // An import does not wait in a group: it is committed when it returns.
    store_->SetGroupCommit(100000, 0);
    ASSERT_EQ(Mark(1, "wherewit_status", "Failed"), QX_S_OK);
    store_->CallbackEnded();
    ASSERT_EQ(store_->AddFiles(kLib, {{99, "/new", 5.0, 5.0, 99}}), QX_S_OK);
    EXPECT_EQ(OutsideCount("SELECT count(*) FROM files WHERE asset_id = 99 OR "
                           "wherewit_status = 'Failed'"),
              2);
    store_->CommitAll();
    store_->SetClock(nullptr);
    store_->SetGroupCommit(0, 0);
    ASSERT_EQ(
        sqlite3_exec(store_->Find(kLib)->handle(), "DELETE FROM files", nullptr, nullptr, nullptr),
        SQLITE_OK);
  }
}

// A walk of a result set is not disturbed by the caller's own writes: it
// yields the rows as they were when the select ran, also when a write
// changes a row the walk has yet to reach (two records with one asset id,
// far apart in date order).
TEST_P(Scale, ResultSetIsASnapshotWhileTheCallerWrites) {
  ASSERT_EQ(store_->AddFiles(kLib, {{1, "/a", 1.0, 1.0, 30},
                                    {2, "/b", 2.0, 2.0, 20},
                                    {3, "/c", 3.0, 3.0, 10},
                                    {1, "/a2", 1.0, 1.0, 5},
                                    {4, "/d", 4.0, 4.0, 1}}),
            QX_S_OK);
  // An earlier callback's writes waiting in a group are part of what the
  // select sees.
  store_->SetGroupCommit(100000, 0);
  ASSERT_EQ(Mark(4, "wherewit_status", "Failed"), QX_S_OK);
  store_->CallbackEnded();

  auto files = Table("files");
  // The change-driven scan's selection: the planner walks the files_unplaced
  // index, in which a status write moves the row.
  auto filter = Filter();
  ASSERT_EQ(filter->WhereTest("lat", 8), QX_S_OK);
  ASSERT_EQ(filter->JoinTest(QXDB_AND, "long", 8), QX_S_OK);
  ASSERT_EQ(filter->JoinTest(QXDB_AND, "place", 9), QX_S_OK);
  ASSERT_EQ(filter->JoinTest(QXDB_AND, "wherewit_status", 9), QX_S_OK);
  auto sort = Sort();
  ASSERT_EQ(sort->AddSortColumn("create_date", 1), QX_S_OK);
  ComPtr<IQXDBResultSet> rs;
  ASSERT_EQ(files->Select(rs.Put(), filter.Get(), sort.Get()), QX_S_OK);
  std::vector<std::string> seen;
  while (rs->HasMore()) {
    ComPtr<IQXDBRow> row;
    ASSERT_EQ(rs->NextRow(row.Put()), QX_S_OK);
    int64_t asset = 0;
    ASSERT_EQ(row->GetInt64("asset_id", &asset), QX_S_OK);
    const char* status = "?";
    row->GetText("wherewit_status", &status);
    seen.push_back(std::to_string(asset) + (status ? std::string(":") + status : ":none"));
    // What the start-up pass and the scan do for each row.
    ASSERT_EQ(Mark(asset, "wherewit_status", "In_Progress"), QX_S_OK);
    auto v = Values();
    v->SetText("path", "/moved");
    auto f = Filter();
    f->WhereInt64("asset_id", 0, asset + 1);
    ASSERT_EQ(files->Update(v.Get(), f.Get()), QX_S_OK);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1:none", "2:none", "3:none", "1:none"}));
  ComPtr<IQXDBRow> after;
  EXPECT_EQ(rs->NextRow(after.Put()), QX_S_FALSE);
  // The same callback's writes are seen by its next select.
  EXPECT_EQ(AssetIds(files.Get(), filter.Get(), sort.Get()), std::vector<int64_t>{});
  store_->CommitAll();
  store_->SetGroupCommit(0, 0);
}

// A result set may outlive the store (a plug-in that holds one past the
// host's shutdown): it ends, and nothing is left open or freed twice.
TEST_P(Scale, ResultSetOutlivesTheStore) {
  ASSERT_EQ(store_->AddFiles(kLib, {{1, "/a", 1.0, 1.0, 1}, {2, "/b", 2.0, 2.0, 2}}), QX_S_OK);
  store_->CommitAll();
  ComPtr<IQXDBResultSet> rs;
  ASSERT_EQ(Table("files")->Select(rs.Put(), nullptr, nullptr), QX_S_OK);
  ComPtr<IQXDBRow> first;
  ASSERT_EQ(rs->NextRow(first.Put()), QX_S_OK);
  db_->Close();
  db_.Reset();
  store_->Shutdown();
  store_.reset();
  int rows = 1;
  while (rs->HasMore()) {
    ComPtr<IQXDBRow> row;
    if (rs->NextRow(row.Put()) != QX_S_OK) break;
    ++rows;
  }
  EXPECT_LE(rows, 2);
  const char* path = nullptr;
  EXPECT_EQ(first->GetText("path", &path), QX_S_OK);
  EXPECT_STREQ(path, "/a");
}

INSTANTIATE_TEST_SUITE_P(Storage, Scale, testing::Values(Storage::kMemory, Storage::kDisk),
                         StorageName);

}  // namespace
}  // namespace mediadb_test
