// The scan's selection through the host interfaces: every comparison code,
// the conjunction and the sort direction, on in-memory and on-disk libraries.
#include "MediaDbFixture.h"

namespace mediadb_test {
namespace {

// A term of a filter. The first term goes through Where*, the others through
// Join* with the AND conjunction (the interfaces have no WhereText and no
// JoinInt64, so tables below respect that).
struct Term {
  // The kind decides which of the three values below Apply reads; kTest reads none of them, since
  // a test compares a column with nothing.
  enum Kind { kTest, kInt, kDouble, kText } kind;
  const char* column;
  int32_t code;
  int64_t i = 0;
  double d = 0;
  const char* text = nullptr;
};
Term Check(const char* c, int32_t code) {
  return {Term::kTest, c, code};
}
Term Int(const char* c, int32_t code, int64_t v) {
  return {Term::kInt, c, code, v};
}
Term Dbl(const char* c, int32_t code, double v) {
  // The initializer is positional, so the 0 fills i in order for v to land in d. Text below passes
  // two zeros for the same reason; a field added before them would shift these values.
  return {Term::kDouble, c, code, 0, v};
}
Term Text(const char* c, int32_t code, const char* t) {
  return {Term::kText, c, code, 0, 0, t};
}

// Builds the conjunction term by term and returns the first failure, leaving the later terms
// unapplied. An empty list returns QX_S_OK with the filter untouched.
HRESULT Apply(IQXDBFilter* f, const std::vector<Term>& terms) {
  for (size_t n = 0; n < terms.size(); ++n) {
    const Term& t = terms[n];
    // Starts as a failure so that a kind without a matching call, such as kText in first place,
    // both records a test failure and ends the loop with QX_E_FAIL instead of passing for an
    // applied term.
    HRESULT hr = QX_E_FAIL;
    if (n == 0) {
      switch (t.kind) {
        case Term::kTest:
          hr = f->WhereTest(t.column, t.code);
          break;
        case Term::kInt:
          hr = f->WhereInt64(t.column, t.code, t.i);
          break;
        case Term::kDouble:
          hr = f->WhereDouble(t.column, t.code, t.d);
          break;
        case Term::kText:
          ADD_FAILURE() << "no WhereText";
          break;
      }
    } else {
      switch (t.kind) {
        case Term::kTest:
          hr = f->JoinTest(QXDB_AND, t.column, t.code);
          break;
        case Term::kDouble:
          hr = f->JoinDouble(QXDB_AND, t.column, t.code, t.d);
          break;
        case Term::kText:
          hr = f->JoinText(QXDB_AND, t.column, t.code, t.text);
          break;
        case Term::kInt:
          ADD_FAILURE() << "no JoinInt64";
          break;
      }
    }
    if (QX_FAILED(hr)) return hr;
  }
  return QX_S_OK;
}

class Selection : public MediaDbTest {
 protected:
  // Seven records that differ in which of coordinates, place and status they have. The create
  // dates are all distinct, so a sort by date has one possible result: newest first gives 5, 2, 4,
  // 3, 6, 7, 1.
  void SetUp() override {
    MediaDbTest::SetUp();
    // asset, lat, long, place, status, create_date
    const char* sql =
        "INSERT INTO files(asset_id, lat, long, place, wherewit_status, create_date) VALUES"
        " (1, 48.85, 2.35, NULL, NULL, 100),"
        " (2, 40.0, -3.7, NULL, NULL, 300),"
        " (3, NULL, 2.0, NULL, NULL, 200),"
        " (4, 10.0, NULL, NULL, NULL, 250),"
        " (5, 1.0, 1.0, 'Paris', 'Done', 400),"
        " (6, 2.0, 2.0, NULL, 'Failed', 150),"
        " (7, 3.0, 3.0, NULL, 'In_Progress', 120);";
    // Writes through the raw SQLite handle, so the NULLs and statuses are stored exactly as
    // listed, without passing through the interfaces under test.
    ASSERT_EQ(sqlite3_exec(store_->Find(kLib)->handle(), sql, nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
};

struct SelectCase {
  const char* name;
  std::vector<Term> terms;
  // A direction of 1 puts the newest first and 0 the oldest.
  int32_t direction;  // sort by create_date; -1: no sort
  // With direction -1 the ids must be listed in ascending order, because the result is sorted
  // before the comparison.
  std::vector<int64_t> want;
};

TEST_P(Selection, FileInfoByCodeConjunctionAndDirection) {
  // Code 8 asks for a value and 9 for none. Together these terms keep 1, 2, 6 and 7: record 3
  // lacks a latitude, 4 a longitude, and 5 already has a place.
  const std::vector<Term> unplaced = {Check("lat", 8), Check("long", 8), Check("place", 9)};
  // Appends to a copy, so each case gets the three base terms plus its own and nothing leaks into
  // the next one.
  auto with = [&](Term t) {
    std::vector<Term> v = unplaced;
    v.push_back(t);
    return v;
  };
  // Code 0 is equality and 19 inequality. Of 1, 2, 6 and 7, "differs from Failed" leaves just 7: 6
  // is Failed, and 1 and 2 have no status, which does not count as different. Cases about a text
  // alone start with a check on asset_id that every record passes, as a text cannot be the first
  // term. In the last case 48.85 belongs to record 1 and -3.7 to record 2, so joining with OR
  // would return both instead of none.
  const SelectCase cases[] = {
      {"change-driven scan: no status yet, newest first",
       with(Check("wherewit_status", 9)),
       1,
       {2, 1}},
      {"same, oldest first", with(Check("wherewit_status", 9)), 0, {1, 2}},
      {"start-up pass: status differs from Failed, empty matches none",
       with(Text("wherewit_status", 19, "Failed")),
       1,
       {7}},
      {"differs from Done", {Check("asset_id", 8), Text("wherewit_status", 19, "Done")}, 1, {6, 7}},
      {"equals, 64-bit", {Int("asset_id", 0, 5)}, -1, {5}},
      {"equals, double", {Dbl("lat", 0, 48.85)}, -1, {1}},
      {"equals, text", {Check("asset_id", 8), Text("place", 0, "Paris")}, -1, {5}},
      {"equals the empty text: has none",
       {Check("asset_id", 8), Text("wherewit_status", 0, "")},
       0,
       {1, 3, 4, 2}},
      {"has a value", {Check("place", 8)}, -1, {5}},
      {"has none", {Check("lat", 9)}, -1, {3}},
      {"both must hold", {Dbl("lat", 0, 48.85), Dbl("long", 0, -3.7)}, -1, {}},
  };
  auto table = Table("file_info");
  ASSERT_TRUE(table);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto filter = Filter();
    ASSERT_EQ(Apply(filter.Get(), c.terms), QX_S_OK);
    // Stays null for direction -1, and the selection then runs without a sort order.
    ComPtr<IQXDBSortOrder> sort;
    if (c.direction >= 0) {
      sort = Sort();
      ASSERT_EQ(sort->AddSortColumn("create_date", c.direction), QX_S_OK);
    }
    HRESULT hr;
    auto got = AssetIds(table.Get(), filter.Get(), sort.Get(), &hr);
    EXPECT_EQ(hr, QX_S_OK);
    // SQL promises no row order without a sort, so these cases compare the set of ids and not
    // their sequence.
    if (c.direction < 0) std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want);
  }
}

TEST_P(Selection, NullFilterSelectsEveryRow) {
  auto table = Table("files");
  // A null filter means no condition at all, so records without coordinates count too.
  EXPECT_EQ(AssetIds(table.Get(), nullptr, nullptr).size(), 7u);
}

TEST_P(Selection, RowsCarryTheViewsColumnsAndEmptyTextIsNull) {
  auto table = Table("file_info");
  auto filter = Filter();
  ASSERT_EQ(filter->WhereInt64("asset_id", 0, 2), QX_S_OK);
  ComPtr<IQXDBRow> row;
  ASSERT_EQ(table->SelectFirst(row.Put(), filter.Get()), QX_S_OK);
  ASSERT_TRUE(row);
  double lat = 0, lon = 0;
  int64_t date = 0;
  EXPECT_EQ(row->GetDouble("lat", &lat), QX_S_OK);
  EXPECT_EQ(row->GetDouble("long", &lon), QX_S_OK);
  EXPECT_EQ(row->GetInt64("create_date", &date), QX_S_OK);
  EXPECT_EQ(lat, 40.0);
  EXPECT_EQ(lon, -3.7);
  EXPECT_EQ(date, 300);
  // Preset to a real string to show that GetText itself sets the pointer to null. QX_S_FALSE means
  // the column exists but holds nothing, unlike the failure below for a column the view lacks.
  const char* text = "unchanged";
  EXPECT_EQ(row->GetText("place", &text), QX_S_FALSE);
  EXPECT_EQ(text, nullptr);
  // A column the view does not have.
  EXPECT_EQ(row->GetText("path", &text), QX_E_INVALIDARG);
}

TEST_P(Selection, TextStaysValidUntilTheRowIsReleased) {
  auto table = Table("files");
  auto filter = Filter();
  ASSERT_EQ(filter->WhereInt64("asset_id", 0, 5), QX_S_OK);
  ComPtr<IQXDBRow> row;
  ASSERT_EQ(table->SelectFirst(row.Put(), filter.Get()), QX_S_OK);
  // This pointer is not copied by the test; it has to stay readable for as long as row is held,
  // through the update and the second GetText below.
  const char* place = nullptr;
  ASSERT_EQ(row->GetText("place", &place), QX_S_OK);
  // The row is a copy: changing the record and reading more leaves it alone.
  auto values = Values();
  values->SetText("place", "Lyon");
  // The filter still selects asset 5, so this changes the very record that row was read from.
  ASSERT_EQ(table->Update(values.Get(), filter.Get()), QX_S_OK);
  const char* status = nullptr;
  ASSERT_EQ(row->GetText("wherewit_status", &status), QX_S_OK);
  EXPECT_STREQ(place, "Paris");
  EXPECT_STREQ(status, "Done");
}

TEST_P(Selection, UpdatesWhileWalkingAResultDoNotDisturbIt) {
  // The scan marks each selected file "In_Progress" while it walks the
  // selection; the walk must still see every selected file exactly once.
  auto info = Table("file_info");
  // Reads go through the view and writes through the table, because an update of the file_info
  // view is refused.
  auto files = Table("files");
  auto filter = Filter();
  // Records 1 and 2 match. Marking one gives it a status, so it no longer meets the last term
  // while the walk is still under way; a walk that looked at the changed data could skip or repeat
  // records.
  ASSERT_EQ(Apply(filter.Get(), {Check("lat", 8), Check("long", 8), Check("place", 9),
                                 Check("wherewit_status", 9)}),
            QX_S_OK);
  ComPtr<IQXDBResultSet> rs;
  ASSERT_EQ(info->Select(rs.Put(), filter.Get(), nullptr), QX_S_OK);
  std::vector<int64_t> seen;
  while (rs->HasMore()) {
    ComPtr<IQXDBRow> row;
    ASSERT_EQ(rs->NextRow(row.Put()), QX_S_OK);
    int64_t id = 0;
    row->GetInt64("asset_id", &id);
    seen.push_back(id);
    // A separate filter for the one record just read; reusing the scan's filter would mark every
    // selected file at once.
    auto key = Filter();
    key->WhereInt64("asset_id", 0, id);
    auto values = Values();
    values->SetText("wherewit_status", "In_Progress");
    ASSERT_EQ(files->Update(values.Get(), key.Get()), QX_S_OK);
  }
  // The selection was made without a sort order. A record seen twice would still show as a
  // duplicate after sorting.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2}));
}

TEST_P(Selection, RowsHeldWhileTheWalkGoesOnKeepTheirValues) {
  // Newest first: 5 (Paris, Done), 2, 4, 3, 6, 7, 1. A row is read in place
  // while it is the newest one taken; rows held past that, texts taken
  // from it, and rows that outlive their result keep what they had.
  auto sort = Sort();
  ASSERT_EQ(sort->AddSortColumn("create_date", 1), QX_S_OK);
  ComPtr<IQXDBResultSet> rs;
  ASSERT_EQ(Table("files")->Select(rs.Put(), nullptr, sort.Get()), QX_S_OK);
  ComPtr<IQXDBRow> first, second, third;
  ASSERT_EQ(rs->NextRow(first.Put()), QX_S_OK);
  // Taken before the next row is fetched and compared two rows later, so it covers a text pointer
  // from a row that is no longer the newest.
  const char* place = nullptr;
  ASSERT_EQ(first->GetText("place", &place), QX_S_OK);
  ASSERT_EQ(rs->NextRow(second.Put()), QX_S_OK);
  // Called between two fetches so that looking ahead is covered as well as fetching.
  ASSERT_TRUE(rs->HasMore());
  ASSERT_EQ(rs->NextRow(third.Put()), QX_S_OK);
  int64_t id = 0;
  double lat = 0;
  EXPECT_EQ(first->GetInt64("asset_id", &id), QX_S_OK);
  EXPECT_EQ(id, 5);
  EXPECT_STREQ(place, "Paris");
  const char* status = nullptr;
  // Unlike place, this column is first read after the walk has moved on, so the row must have kept
  // the values nobody had asked for yet.
  EXPECT_EQ(first->GetText("wherewit_status", &status), QX_S_OK);
  EXPECT_STREQ(status, "Done");
  EXPECT_EQ(second->GetInt64("asset_id", &id), QX_S_OK);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(second->GetDouble("lat", &lat), QX_S_OK);
  EXPECT_EQ(lat, 40.0);
  rs.Reset();  // the result goes first
  EXPECT_EQ(third->GetInt64("asset_id", &id), QX_S_OK);
  EXPECT_EQ(id, 4);
  // Record 4 has no longitude, and this must still be told apart from a real value after the
  // result is gone. The variable lat is reused for the longitude here and below.
  EXPECT_EQ(third->GetDouble("long", &lat), QX_S_FALSE) << "no longitude";
  EXPECT_EQ(second->GetDouble("long", &lat), QX_S_OK);
  EXPECT_EQ(lat, -3.7);
}

TEST_P(Selection, EmptyTextFromAnyWriterCountsAsNone) {
  // Another program writes empty texts directly; the file still has no place.
  ASSERT_EQ(sqlite3_exec(store_->Find(kLib)->handle(),
                         "INSERT INTO files(asset_id, lat, long, place, create_date)"
                         " VALUES (8, 5.0, 5.0, '', 50);"
                         "UPDATE files SET wherewit_status = '' WHERE asset_id = 7;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto filter = Filter();
  // Code 9 has to match '' as well as NULL. Record 8 then counts as unplaced and 7 as having no
  // status, so they join 1 and 2; by dates 300, 120, 100 and 50 the order is 2, 7, 1, 8.
  ASSERT_EQ(Apply(filter.Get(), {Check("lat", 8), Check("long", 8), Check("place", 9),
                                 Check("wherewit_status", 9)}),
            QX_S_OK);
  auto sort = Sort();
  ASSERT_EQ(sort->AddSortColumn("create_date", 1), QX_S_OK);
  EXPECT_EQ(AssetIds(Table("file_info").Get(), filter.Get(), sort.Get()),
            (std::vector<int64_t>{2, 7, 1, 8}));
}

// Each test above runs once per storage kind, so an expectation must hold for both or branch on
// GetParam().
INSTANTIATE_TEST_SUITE_P(Storage, Selection, testing::Values(Storage::kMemory, Storage::kDisk),
                         StorageName);

}  // namespace
}  // namespace mediadb_test
