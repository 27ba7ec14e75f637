// Writes through the host interfaces: every matching row, insert-or-replace,
// SelectInt64, Delete, and the refusal of anything that is not a real column.
#include "MediaDbFixture.h"

namespace mediadb_test {
namespace {

// Starts from a library without file records, unlike Selection; each test adds the ones it counts.
class Writes : public MediaDbTest {};

TEST_P(Writes, UpdateChangesEveryRowWithTheAssetId) {
  // Two records share asset id 42 (a file imported twice); 43 stays apart.
  ASSERT_EQ(store_->AddFiles(kLib, {{42, "/a.jpg", 1.0, 2.0, 10},
                                    {42, "/b.jpg", 1.0, 2.0, 11},
                                    {43, "/c.jpg", 3.0, 4.0, 12}}),
            QX_S_OK);
  auto files = Table("files");
  auto filter = Filter();
  // Asset id is not a unique key here, so this one condition matches two records.
  ASSERT_EQ(filter->WhereInt64("asset_id", 0, 42), QX_S_OK);
  auto values = Values();
  values->SetText("place", "Paris");
  values->SetText("wherewit_status", "Done");
  ASSERT_EQ(files->Update(values.Get(), filter.Get()), QX_S_OK);
  store_->CommitAll();

  // Records without a status are counted under the empty string: that is 43, while both records of
  // 42 are Done.
  EXPECT_EQ(store_->CountByStatus(kLib), (std::map<std::string, int64_t>{{"", 1}, {"Done", 2}}));
  auto other = store_->ReadFile(kLib, 43);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->place);
  // Both rows, not only the first.
  sqlite3_stmt* s = nullptr;
  // ReadFile returns a single record for an asset id and could not show whether the second one
  // changed, so the rows are counted in SQL.
  ASSERT_EQ(sqlite3_prepare_v2(store_->Find(kLib)->handle(),
                               "SELECT count(*) FROM files WHERE place = 'Paris'", -1, &s, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), 2);
  sqlite3_finalize(s);
}

TEST_P(Writes, DeleteRemovesEveryMatchingRow) {
  auto cache = Table("place_cache");
  // Same latitude but different longitudes, so the two plain inserts do not collide on the key.
  for (double lon : {2.0, 3.0}) {
    auto v = Values();
    v->SetDouble("lat", 1.0);
    v->SetDouble("long", lon);
    v->SetText("place", "X");
    v->SetInt64("expiration", 5);
    ASSERT_EQ(cache->Insert(v.Get(), nullptr, 0), QX_S_OK);
  }
  auto filter = Filter();
  // Names just half of the key, so both cached rows match and a delete that stopped after the
  // first would leave one for the SelectFirst below to find.
  ASSERT_EQ(filter->WhereDouble("lat", 0, 1.0), QX_S_OK);
  ASSERT_EQ(cache->Delete(filter.Get()), QX_S_OK);
  ComPtr<IQXDBRow> row;
  EXPECT_EQ(cache->SelectFirst(row.Put(), filter.Get()), QX_S_FALSE);
  EXPECT_FALSE(row);
}

TEST_P(Writes, InsertModeTwoReplacesTheRowWithTheSameKey) {
  auto cache = Table("place_cache");
  // A null data leaves place_data out of the values altogether, which is how the second call tells
  // replacing a row from merging into it.
  auto store = [&](const char* place, const char* data, int64_t exp, int32_t mode) {
    auto v = Values();
    v->SetDouble("lat", 48.8566);
    v->SetDouble("long", 2.3522);
    v->SetText("place", place);
    if (data) v->SetText("place_data", data);
    v->SetInt64("expiration", exp);
    return cache->Insert(v.Get(), nullptr, mode);
  };
  ASSERT_EQ(store("Paris", "{\"a\":1}", 100, 2), QX_S_OK);
  // Same coordinates as before, so mode 2 drops the old row and inserts a new one. As place_data
  // is not given, the old {"a":1} must not survive.
  ASSERT_EQ(store("Paris 1er", nullptr, 200, 2), QX_S_OK);
  // A plain insert of the same key is refused and changes nothing.
  EXPECT_LT(store("Other", nullptr, 300, 0), 0);

  auto key = Filter();
  ASSERT_EQ(key->WhereDouble("lat", 0, 48.8566), QX_S_OK);
  // Both halves of the key are compared for equality as doubles; this matches because the same
  // literals were stored.
  ASSERT_EQ(key->JoinDouble(QXDB_AND, "long", 0, 2.3522), QX_S_OK);
  ComPtr<IQXDBResultSet> rs;
  ASSERT_EQ(cache->Select(rs.Put(), key.Get(), nullptr), QX_S_OK);
  ASSERT_TRUE(rs->HasMore());
  ComPtr<IQXDBRow> row;
  ASSERT_EQ(rs->NextRow(row.Put()), QX_S_OK);
  EXPECT_FALSE(rs->HasMore()) << "one row per key";
  const char* place = nullptr;
  // Preset to a non-null text, so the null expected below has to come from GetText and not from
  // the initial value.
  const char* data = "unchanged";
  int64_t exp = 0;
  row->GetText("place", &place);
  row->GetText("place_data", &data);
  row->GetInt64("expiration", &exp);
  EXPECT_STREQ(place, "Paris 1er");
  EXPECT_EQ(data, nullptr) << "the replaced row's place data is gone";
  // 200 comes from the replacing insert; 100 would mean it had no effect, and 300 that the refused
  // plain insert had written after all.
  EXPECT_EQ(exp, 200);
}

TEST_P(Writes, SelectInt64ReadsTheMatchOrLeavesTheValue) {
  // The three numbers are read back below as connected 1, place_cache_precision 2 and
  // place_cache_duration 60000.
  ASSERT_EQ(store_->SetCloudUser(kLib, {1, 2, 60000}), QX_S_OK);
  auto users = Table("cloud_user");
  struct Case {
    const char* name;
    int64_t connected;
    const char* column;
    HRESULT wantHr;
    int64_t want;  // preset 4
  } cases[] = {
      {"match", 1, "place_cache_precision", QX_S_OK, 2},
      {"other column", 1, "place_cache_duration", QX_S_OK, 60000},
      {"no match leaves the value", 0, "place_cache_precision", QX_S_FALSE, 4},
      {"unknown column", 1, "precision", QX_E_INVALIDARG, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IQXDBCondition> cond;
    // SelectInt64 takes the condition object itself, where the other calls in these tests take a
    // filter.
    ASSERT_EQ(factory_.Create(CLSID_QXDBCondition, cond), QX_S_OK);
    ASSERT_EQ(cond->WhereInt64("connected", 0, c.connected), QX_S_OK);
    // Set anew for each case and different from the stored 2 and 60000, so a result of 4 proves
    // that the call left it alone, both without a match and on failure.
    int64_t value = 4;
    EXPECT_EQ(users->SelectInt64(&value, c.column, cond.Get()), c.wantHr);
    EXPECT_EQ(value, c.want);
  }
}

TEST_P(Writes, SelectFirstWithoutMatchGivesNullRow) {
  auto files = Table("files");
  auto filter = Filter();
  ASSERT_EQ(filter->WhereInt64("asset_id", 0, 999), QX_S_OK);
  ComPtr<IQXDBRow> row;
  // No match is not a failure: a caller that checks just for failed results would go on with a
  // null row, so the row or the exact code has to be tested.
  EXPECT_EQ(files->SelectFirst(row.Put(), filter.Get()), QX_S_FALSE);
  EXPECT_FALSE(row);
}

// Every name that is not a real column of the table is refused with a
// failure and a log line, and nothing is written.
TEST_P(Writes, UnknownOrMalformedNamesAreRefused) {
  ASSERT_EQ(store_->AddFile(kLib, {1, "/a.jpg", 1.0, 2.0, 10}), QX_S_OK);
  auto files = Table("files");
  struct Case {
    const char* name;
    // Returns the result of the first step that refuses, or of the last step if none does.
    std::function<HRESULT()> run;
  };
  // Tries one name as the target of the update and one in its condition. A bad name may be refused
  // while the filter is built or later by Update; either counts, so the early result is handed
  // back as it is.
  auto update = [&](const char* setColumn, const char* whereColumn) {
    auto f = Filter();
    HRESULT hr = f->WhereInt64(whereColumn, 0, 1);
    if (QX_FAILED(hr)) return hr;
    auto v = Values();
    v->SetText(setColumn, "Injected");
    return files->Update(v.Get(), f.Get());
  };
  // The cases cover both well-formed names that the table lacks, such as "assetid", and texts that
  // would alter the statement if pasted into it. "expiration" is a real column, but of
  // place_cache, so names must be checked against the table in use.
  const Case cases[] = {
      {"unknown column in a condition", [&] { return update("place", "assetid"); }},
      {"injection in a condition",
       [&] { return update("place", "asset_id = 1 OR 1=1; DROP TABLE files; --"); }},
      {"quote in a condition", [&] { return update("place", "asset_id\""); }},
      {"unknown column in the values", [&] { return update("no_such", "asset_id"); }},
      {"injection in the values", [&] { return update("place = 'x', path", "asset_id"); }},
      {"a column of another table", [&] { return update("place", "expiration"); }},
      {"unknown sort column",
       [&] {
         auto s = Sort();
         // The text begins with a real column, so a check of the first word alone would let it
         // through.
         HRESULT hr = s->AddSortColumn("create_date DESC, (SELECT 1)", 1);
         if (QX_FAILED(hr)) return hr;
         ComPtr<IQXDBResultSet> rs;
         return files->Select(rs.Put(), nullptr, s.Get());
       }},
      {"sort column the view lacks",
       [&] {
         auto s = Sort();
         // "path" is a valid name and is accepted here. That the view lacks it can come out no
         // earlier than Select, where the sort order meets its table.
         EXPECT_EQ(s->AddSortColumn("path", 1), QX_S_OK);
         ComPtr<IQXDBResultSet> rs;
         return Table("file_info")->Select(rs.Put(), nullptr, s.Get());
       }},
      {"unknown comparison code", [&] { return Filter()->WhereTest("place", 3); }},
      {"equals without a value", [&] { return Filter()->WhereTest("place", 0); }},
      {"unknown conjunction", [&] { return Filter()->JoinTest(0x1002, "place", 9); }},
      {"unknown sort direction", [&] { return Sort()->AddSortColumn("create_date", 7); }},
      {"null column", [&] { return Filter()->WhereTest(nullptr, 9); }},
      {"unknown insert mode",
       [&] {
         // The values are valid by themselves, so the mode 5 is the one reason to refuse; these
         // tests insert with modes 0 and 2.
         auto v = Values();
         v->SetInt64("asset_id", 2);
         return files->Insert(v.Get(), nullptr, 5);
       }},
      {"write to the view",
       [&] {
         auto v = Values();
         v->SetText("place", "Injected");
         return Table("file_info")->Update(v.Get(), nullptr);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case so that a line logged by an earlier one cannot satisfy the check.
    logs_.clear();
    EXPECT_LT(c.run(), 0);
    EXPECT_FALSE(logs_.empty()) << "a host log line";
  }
  // Commits whatever may be pending, so that a write made in spite of a reported failure would be
  // seen by the checks below.
  store_->CommitAll();
  auto state = store_->ReadFile(kLib, 1);
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->place);
  // One record without a status also shows that the insert of asset 2 did not happen, as it would
  // have made the count 2. If the table had been dropped, there would be no record to find.
  EXPECT_EQ(store_->CountByStatus(kLib).at(""), 1);
}

TEST_P(Writes, MissingLibraryAndTable) {
  ComPtr<IQXMediaLibrary> lib;
  EXPECT_LT(db_->OpenLibrary(8, lib.Put()), 0);
  EXPECT_FALSE(lib);
  EXPECT_TRUE(Logged("no library 8"));

  ASSERT_EQ(db_->OpenLibrary(kLib, lib.Put()), QX_S_OK);
  ComPtr<IQXDBTable> table;
  // A well-formed name without a table gives QX_S_FALSE, while a malformed one is an error.
  // SQLite's own sqlite_master does exist in the file but is answered like an unknown table, so
  // the schema is not reachable this way.
  EXPECT_EQ(lib->GetTable("albums", table.Put()), QX_S_FALSE);
  EXPECT_FALSE(table);
  EXPECT_EQ(lib->GetTable("files; DROP TABLE files", table.Put()), QX_E_INVALIDARG);
  EXPECT_EQ(lib->GetTable("sqlite_master", table.Put()), QX_S_FALSE);
  EXPECT_FALSE(table);
}

TEST_P(Writes, LibraryListNamesEveryLibrary) {
  // Created after kLib yet expected before it below, so the list does not follow the order of
  // creation.
  ASSERT_EQ(store_->CreateLibrary(3), QX_S_OK);
  ComPtr<IQXMediaLibraryList> list;
  ASSERT_EQ(db_->GetLibraries(list.Put()), QX_S_OK);
  ComPtr<IQXMediaLibraryIterator> it;
  ASSERT_EQ(list->CreateIterator(it.Put()), QX_S_OK);
  std::vector<int64_t> ids;
  // The iterator stands on the first library from the start, so validity is checked before each
  // read and Next comes last.
  for (; it->IsValid(); it->Next()) {
    ComPtr<IQXMediaLibrary> lib;
    ASSERT_EQ(it->GetCurrent(lib.Put()), QX_S_OK);
    int64_t id = 0;
    ASSERT_EQ(lib->GetId(&id), QX_S_OK);
    ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<int64_t>{3, kLib}));
}

// A place set by hand (set-place adds files.place_source and writes
// "manual", from a connection of its own) is never replaced by the plug-in:
// not by a reply to a request the plug-in sent before, not with a statement
// prepared before the column existed, and not before the host's poll has
// seen the other program's commit. Cleared again, the file is the
// plug-in's once more.
TEST_P(Writes, APlaceSetByHandIsNeverReplacedThroughTheInterfaces) {
  ASSERT_EQ(store_->AddFiles(kLib, {{42, "/a.jpg", 1.0, 2.0, 10}, {43, "/b.jpg", 3.0, 4.0, 11}}),
            QX_S_OK);
  auto files = Table("files");
  // Plays one callback of the plug-in: an update followed by the commit. Without a place it sets
  // just the status, which gives a second statement shape. The update must return QX_S_OK even for
  // a file whose place was set by hand, so the plug-in is not told that its write was passed over.
  auto write = [&](int64_t asset, const char* status, const char* place) {
    auto filter = Filter();
    EXPECT_EQ(filter->WhereInt64("asset_id", 0, asset), QX_S_OK);
    auto values = Values();
    if (place) values->SetText("place", place);
    if (place) values->SetText("place_data", "{\"city\":\"x\"}");
    values->SetText("wherewit_status", status);
    EXPECT_EQ(files->Update(values.Get(), filter.Get()), QX_S_OK);
    // Ends the transaction. On disk, SQLite allows one writer at a time, and an open one would
    // block the other connection's changes below.
    store_->CommitAll();
  };
  // The scan takes both files: the statement of that shape exists now.
  write(42, "In_Progress", nullptr);
  write(43, "In_Progress", nullptr);
  // Runs the shape with place, place_data and status while place_source does not exist yet; the
  // "Paris" reply later has the same shape. It also leaves a place_data that the change by hand
  // clears.
  write(42, "In_Progress", "Warm-up");
  const char* byHand =
      "ALTER TABLE files ADD COLUMN place_source TEXT;"
      "UPDATE files SET place = 'Home', place_data = NULL, wherewit_status = 'Done', "
      "place_source = 'manual' WHERE asset_id = 42;";
  // An in-memory library has no second connection, so there the store's own handle plays the other
  // program. No Poll follows in either case: the next write has to notice the new column by
  // itself.
  sqlite3* other = GetParam() == Storage::kDisk ? Outside() : store_->Find(kLib)->handle();
  ASSERT_EQ(sqlite3_exec(other, byHand, nullptr, nullptr, nullptr), SQLITE_OK);
  // The replies arrive.
  write(42, "Done", "Paris");
  // The column now exists for every record, but 43 has no "manual" in it, so its reply must still
  // land. The protection goes by record, not by table.
  write(43, "Done", "Lyon");
  // A write of the status alone must be held back too, or the file would turn Failed while keeping
  // its place.
  write(42, "Failed", nullptr);
  auto a = store_->ReadFile(kLib, 42);
  ASSERT_TRUE(a && a->place);
  EXPECT_EQ(*a->place, "Home");
  // The change by hand set this to NULL, so a value here would come from the late reply, even if
  // the place itself had been kept.
  EXPECT_FALSE(a->placeData);
  EXPECT_EQ(a->status.value_or(""), "Done");
  EXPECT_EQ(store_->ReadFile(kLib, 43)->place.value_or(""), "Lyon");
  // set-place --clear: the plug-in may resolve it again.
  ASSERT_EQ(sqlite3_exec(other,
                         "UPDATE files SET place = NULL, place_data = NULL, "
                         "wherewit_status = NULL, place_source = NULL WHERE asset_id = 42",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The same call that was held back above now takes effect, as place_source is NULL again; the
  // column's mere presence does not block a write.
  write(42, "Done", "Paris");
  EXPECT_EQ(store_->ReadFile(kLib, 42)->place.value_or(""), "Paris");
  // In memory, other is the store's own handle and is not this test's to close.
  if (GetParam() == Storage::kDisk) sqlite3_close(other);
}

// The disk runs matter most for the test above, where they alone bring in a real second
// connection.
INSTANTIATE_TEST_SUITE_P(Storage, Writes, testing::Values(Storage::kMemory, Storage::kDisk),
                         StorageName);

}  // namespace
}  // namespace mediadb_test
