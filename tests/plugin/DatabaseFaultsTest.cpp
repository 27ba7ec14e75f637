// The library scan, the status records and the place cache on a database
// that lacks a table or refuses a write, and on the edges of the cache:
// unreadable and far expirations, a precision change, a ModTime id of 0.
#include <gtest/gtest.h>

#include "HostDoubles.h"
#include "PluginFixture.h"
#include "requests/PlaceRequestor.h"

namespace plugintest {
namespace {

// An expiration far past any time these tests put on the clock, so a cache row seeded with it
// counts as valid.
constexpr int64_t kFar = INT64_MAX / 2;

// Attach is a separate step and not part of SetUp because several tests must first plant a
// trigger, a faulty class or a registry value that the plug-in meets while attaching.
class DatabaseFaultsTest : public PluginTest {
 protected:
  // The clock is static and ExpirationSaturatesInsteadOfWrapping moves it, so it is put back
  // before each test. The position is the one most tests give their files and cache rows.
  void SetUp() override {
    PluginTest::SetUp();
    TestClock::seconds = 1000000;
    requestAt_ = {10.5, 20.5};
  }
  // Attached with the plug-in's clock on TestClock.
  void Attach() {
    ASSERT_EQ(AttachNew(), QX_S_OK);
    // The cache belongs to the plug-in made by AttachNew, so the clock can be replaced only after
    // the start-up pass has already run.
    plugin_->Cache().SetClock(&TestClock::Now);
  }
  // The request is taken by value: the lookup fills in the copy's place and the caller's request
  // stays as it was. A miss shows as empty text.
  std::string Lookup(PlaceRequest request) {
    plugin_->Records().LookupPlaceCache(request);
    return request.place.Text();
  }
  // A dispatch is pending exactly when the scan queued a request.
  bool SomethingQueued() { return Schedule().Pending() > 0; }
};

// Each missing table stops only the operations that need it: without
// "files" or "file_info" nothing is selected or written, without
// "place_cache" a file is still queued (and waits for a server) but the
// cache neither answers nor stores.
TEST_F(DatabaseFaultsTest, LibraryWithoutATableIsLeftAlone) {
  struct Case {
    const char* what;
    const char* drop;
    bool hasFiles;  // a file can be added and read back
    bool scanned;   // the scan marks it and queues it
    bool cached;    // a stored place answers the next lookup
  };
  // Dropping "files" leaves "place_cache" in working order, which is why the first case, where no
  // file can exist, still expects a stored place to be found.
  const Case cases[] = {
      {"no files table", "DROP VIEW file_info; DROP TABLE files;", false, false, true},
      {"no file_info", "DROP VIEW file_info;", true, false, true},
      {"no place_cache", "DROP TABLE place_cache;", true, true, false},
  };
  Attach();
  // The dropped tables are not restored, so every case works in a library of its own.
  int64_t library = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(MakeLibrary(library));
    // The file has to go in before the drop.
    if (c.hasFiles) AddFile(library, 1, 10.5, 20.5);
    Sql(library, c.drop);
    Settle();
    Loop().AdvanceBy(10);  // the announcement's scan
    Loop().AdvanceBy(5000);
    // Both kinds of scan are tried: 0 looks for files without a status, 1 for those left
    // "In_Progress". In the last case the file is marked already, and it must still be
    // "In_Progress" afterwards.
    plugin_->Scan().ScanLibrary(library, 0);
    plugin_->Scan().ScanLibrary(library, 1);
    if (!c.scanned) {
      EXPECT_FALSE(SomethingQueued());
    }
    if (c.hasFiles) {
      EXPECT_EQ(Status(library, 1),
                c.scanned ? std::optional<std::string>("In_Progress") : std::nullopt);
      // The status goes to "files" itself, so it reaches "Done" even where file_info is gone and
      // the scan could not select the file.
      plugin_->Records().WriteResolution(Request(library, 1, "Paris"));
      EXPECT_EQ(Status(library, 1), "Done");
    } else {
      plugin_->Records().WriteResolution(Request(library, 1, "Paris"));
    }
    // This miss shows that the place found two lines below comes from the store in between and was
    // not there before.
    EXPECT_EQ(Lookup(Request(library, 1)), "");
    plugin_->Records().StorePlaceCache(Request(library, 1, "Paris"));
    EXPECT_EQ(Lookup(Request(library, 1)), c.cached ? "Paris" : "");
    ++library;
  }
}

// All three files share the position of one cached place, so any file that gets queued ends as
// "Done". File 2 keeping neither status nor place therefore shows that it never reached the queue.
TEST_F(DatabaseFaultsTest, FailedInProgressWriteSkipsOnlyThatFile) {
  ASSERT_TRUE(MakeLibrary(1));
  AddFile(1, 1, 10.5, 20.5, 1);
  AddFile(1, 2, 10.5, 20.5, 2);
  AddFile(1, 3, 10.5, 20.5, 3);
  AddCacheRow(1, 10.5, 20.5, "Cached", nullptr, kFar);
  // The trigger must exist before Attach, which starts the first scan. RAISE(ABORT) undoes just
  // the refused statement and keeps the transaction open, so the marks on files 1 and 3 survive.
  Sql(1,
      "CREATE TRIGGER refuse_progress BEFORE UPDATE OF wherewit_status ON files "
      "WHEN NEW.asset_id = 2 AND NEW.wherewit_status = 'In_Progress' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  Attach();
  Settle();
  Loop().AdvanceBy(10);
  Loop().AdvanceBy(5000);
  EXPECT_EQ(Status(1, 1), "Done");
  EXPECT_EQ(Status(1, 2), std::nullopt) << "a file that could not be marked must not be queued";
  EXPECT_EQ(Status(1, 3), "Done");
  EXPECT_EQ(Store()->ReadFile(1, 2)->place, std::nullopt);
}

// A library whose tables are gone: the scan, the status write and the
// cache each leave a trace of the step that failed, with their place, only
// with a debug level (the plug-in's, given to each at attach).
TEST_F(DatabaseFaultsTest, AMissingTableLeavesATraceOnlyWithADebugLevel) {
  // The texts end at the colon, so the test does not depend on what the trace prints after it.
  const char* const wanted[] = {
      " at library/LibraryScan.cpp:",
      " at library/ResolutionRecords.cpp:",
      " at library/PlaceCache.cpp:",
  };
  for (const uint32_t level : {0u, 1u}) {
    SCOPED_TRACE("debug level " + std::to_string(level));
    // Rebuilds the host inside the test, so that library 1 and the registry start afresh for each
    // level. The calls stay paired with the SetUp and TearDown that gtest makes around the test.
    TearDown();
    SetUp();
    // Must precede Attach, because the level is read while attaching.
    Registry().SetInteger("config.Wherewit.DebugLevel", level);
    ASSERT_TRUE(MakeLibrary(1));
    Attach();
    Settle();
    Loop().AdvanceBy(10);
    // Dropped after the announced scan has run on whole tables, so that the traces come from the
    // four direct calls made under capture.
    Sql(1, "DROP VIEW file_info; DROP TABLE files; DROP TABLE place_cache;");
    testing::internal::CaptureStdout();
    plugin_->Scan().ScanLibrary(1, 0);
    plugin_->Records().WriteResolution(Request(1, 1, "Paris"));
    EXPECT_EQ(Lookup(Request(1, 1)), "");
    plugin_->Records().StorePlaceCache(Request(1, 1, "Paris"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(SomethingQueued());
    if (level == 0) {
      EXPECT_EQ(out, "");
    } else {
      for (const char* line : wanted) EXPECT_NE(out.find(line), std::string::npos) << out;
    }
  }
}

// WriteResolution makes each of its writes whatever the one before it
// returned; a write that fails leaves its column as it was.
TEST_F(DatabaseFaultsTest, StatusWriteStepsThatFail) {
  struct Case {
    const char* what;
    std::function<void()> breakIt;
    std::optional<std::string> wantPlace, wantData, wantStatus;
  };
  // Replaces the condition class with one that wraps a real condition and refuses WhereInt64 on
  // the given column. The lambda holds the shared fault plan, which must outlive this call and
  // serve every condition created later.
  auto conditionsFailFor = [this](const char* column) {
    auto faults = std::make_shared<SlotFaults>();
    faults->Fail("WhereInt64", 0, ConditionProxy::kRefusal, column);
    Factory().Register(CLSID_QXDBCondition, [faults](void** out) -> HRESULT {
      ComPtr<IQXDBFilter> inner = ComPtr<IQXDBFilter>::Adopt(devhost::mediadb::NewCondition());
      *out = static_cast<IQXDBCondition*>(devhost::NewObject<ConditionProxy>(inner.Get(), faults));
      return QX_S_OK;
    });
  };
  // The same technique for value maps. As the fault is tied to a column, it picks out which of the
  // separate writes in WriteResolution fails.
  auto valuesFailFor = [this](const char* column) {
    auto faults = std::make_shared<SlotFaults>();
    faults->Fail("SetText", 0, QX_E_OUTOFMEMORY, column);
    Factory().Register(IQXValueMap::iid, [faults](void** out) -> HRESULT {
      ComPtr<devhost::ValueMap> inner = devhost::ValueMap::Create();
      *out = static_cast<IQXValueMap*>(devhost::NewObject<ValuesProxy>(inner.Get(), faults));
      return QX_S_OK;
    });
  };
  const Case cases[] = {
      {"WhereInt64 fails: nothing is written, no other record touched",
       [&] { conditionsFailFor("asset_id"); }, std::nullopt, "old data", "In_Progress"},
      {"SetText of the place fails: data and status still written", [&] { valuesFailFor("place"); },
       std::nullopt, "{\"n\":1}", "Done"},
      {"SetText of the status fails: place and data written",
       [&] { valuesFailFor("wherewit_status"); }, "Paris", "{\"n\":1}", "In_Progress"},
      {"Update of the place fails: data and status still written",
       [this] {
         // Fires only for an UPDATE that sets place. The data and the status still get through
         // because they are written by statements of their own; in a joint statement the abort
         // would undo all three.
         Sql(1,
             "CREATE TRIGGER refuse_place BEFORE UPDATE OF place ON files "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
       },
       std::nullopt, "{\"n\":1}", "Done"},
  };
  ASSERT_TRUE(MakeLibrary(1));
  Attach();
  Settle();
  Loop().AdvanceBy(10);
  int64_t asset = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each column starts with a value that differs from the one to be written: no place, "old
    // data" and "In_Progress". A skipped write is thus told apart from one that was made.
    AddFile(1, asset, 10.5, 20.5, 0, "In_Progress");
    SetFileColumn(1, asset, "place_data", "old data");
    // If a failed asset_id condition were ignored, the update would run without its restriction
    // and change this row too.
    AddFile(1, 1000 + asset, 10.5, 20.5, 0, "In_Progress");  // a bystander
    c.breakIt();
    plugin_->Records().WriteResolution(Request(1, asset, "Paris", "{\"n\":1}"));
    Store()->CommitAll();
    std::optional<FileState> file = Store()->ReadFile(1, asset);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->place, c.wantPlace);
    EXPECT_EQ(file->placeData, c.wantData);
    EXPECT_EQ(file->status, c.wantStatus);
    std::optional<FileState> bystander = Store()->ReadFile(1, 1000 + asset);
    ASSERT_TRUE(bystander);
    EXPECT_EQ(bystander->place, std::nullopt);
    EXPECT_EQ(bystander->status, "In_Progress");
    // Mended for the next case.
    devhost::mediadb::RegisterMediaDatabaseClasses(Factory());
    // The call above brings back the condition class; the value map is registered separately and
    // has to be restored by hand. Detach passes the new object's reference on to the caller.
    Factory().Register(IQXValueMap::iid, [](void** out) -> HRESULT {
      *out = static_cast<IQXValueMap*>(devhost::ValueMap::Create().Detach());
      return QX_S_OK;
    });
    Sql(1, "DROP TRIGGER IF EXISTS refuse_place;");
    ++asset;
  }
}

// A selection step of the scan that fails ends it before any file is
// marked or queued, whichever step it is: one planned fault each.
TEST_F(DatabaseFaultsTest, EachFailedSelectionStepEndsTheScan) {
  // A plain scan tests whether the status column is empty, while a retry scan compares it with
  // text, hence JoinText in the last case alone.
  const struct {
    const char* slot;
    const char* column;
    uint32_t retry;
  } cases[] = {
      {"WhereTest", "lat", 0},
      {"JoinTest", "long", 0},
      {"JoinTest", "place", 0},
      {"JoinTest", "wherewit_status", 0},
      {"JoinText", "wherewit_status", 1},
  };
  Attach();
  int64_t library = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.slot) + " " + c.column);
    // A new plan for each case, so that the call count checked below does not include calls from
    // earlier cases.
    auto faults = std::make_shared<SlotFaults>();
    faults->Fail(c.slot, 0, ConditionProxy::kRefusal, c.column);
    Factory().Register(CLSID_QXDBCondition, [faults](void** out) -> HRESULT {
      ComPtr<IQXDBFilter> inner = ComPtr<IQXDBFilter>::Adopt(devhost::mediadb::NewCondition());
      *out = static_cast<IQXDBCondition*>(devhost::NewObject<ConditionProxy>(inner.Get(), faults));
      return QX_S_OK;
    });
    ASSERT_TRUE(MakeLibrary(library));
    // The status fits the kind of scan, so the file would be selected if the planned fault did not
    // end the scan. Without that, an untouched file would prove nothing.
    AddFile(library, 1, 10.5, 20.5, 0, c.retry ? "In_Progress" : nullptr);
    Settle();
    Loop().AdvanceBy(10);  // the announcement's scan
    plugin_->Scan().ScanLibrary(library, c.retry);
    EXPECT_GE(faults->Calls(c.slot), 1) << "the step was not reached";
    EXPECT_FALSE(SomethingQueued());
    EXPECT_EQ(Status(library, 1),
              c.retry ? std::optional<std::string>("In_Progress") : std::nullopt);
    devhost::mediadb::RegisterMediaDatabaseClasses(Factory());
    ++library;
  }
}

// Here the selection works but marking a file needs the refused asset_id condition. The cached
// place would turn a wrongly queued file into "Done".
TEST_F(DatabaseFaultsTest, ScanWhoseStatusConditionFailsQueuesNothing) {
  auto faults = std::make_shared<SlotFaults>();
  faults->Fail("WhereInt64", 0, ConditionProxy::kRefusal, "asset_id");
  Factory().Register(CLSID_QXDBCondition, [faults](void** out) -> HRESULT {
    ComPtr<IQXDBFilter> inner = ComPtr<IQXDBFilter>::Adopt(devhost::mediadb::NewCondition());
    *out = static_cast<IQXDBCondition*>(devhost::NewObject<ConditionProxy>(inner.Get(), faults));
    return QX_S_OK;
  });
  ASSERT_TRUE(MakeLibrary(1));
  AddFile(1, 1, 10.5, 20.5);
  AddCacheRow(1, 10.5, 20.5, "Cached", nullptr, kFar);
  Attach();
  Settle();
  Loop().AdvanceBy(10);
  // Checked before the long advance, since a request queued by mistake could be finished by then
  // and no longer pending.
  EXPECT_FALSE(SomethingQueued());
  Loop().AdvanceBy(5000);
  EXPECT_EQ(Status(1, 1), std::nullopt);
}

TEST_F(DatabaseFaultsTest, CacheRowWithoutReadableExpirationCountsAsExpired) {
  struct Case {
    const char* what;
    Value expiration;
  };
  const Case cases[] = {{"no value", Value::Null()}, {"not a number", Value::Text("soon")}};
  ASSERT_TRUE(MakeLibrary(1));
  Attach();
  Library* lib = Store()->Find(1);
  ASSERT_TRUE(lib);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(lib->Insert("place_cache",
                          {{"lat", Value::Real(10.5)},
                           {"long", Value::Real(20.5)},
                           {"place", Value::Text("Stale")},
                           {"expiration", c.expiration}},
                          QXDB_INSERT_REPLACE),
              QX_S_OK);
    Store()->CommitAll();
    // The lookup does more than miss: it also removes the unreadable row, which the check after
    // the commit confirms.
    EXPECT_EQ(Lookup(Request(1, 1)), "");
    Store()->CommitAll();
    EXPECT_TRUE(CacheRows(1).empty()) << "the row whose expiration cannot be read stays";
  }
}

TEST_F(DatabaseFaultsTest, ExpirationSaturatesInsteadOfWrapping) {
  struct Case {
    const char* what;
    int64_t nowSeconds;
    int64_t duration;
    int64_t wantExpiration;
  };
  // The expiration is the clock in milliseconds plus the duration. At 1000 s, 1000000 + (INT64_MAX
  // - 1000000) is exactly INT64_MAX; at 1001 s the sum would be 1000 too large and is held at
  // INT64_MAX. Before 1970 the lower bound works alike: -1000000 + (INT64_MIN + 1) is held at
  // INT64_MIN.
  const Case cases[] = {
      {"largest duration", 1000000, INT64_MAX, INT64_MAX},
      {"just fits", 1000, INT64_MAX - 1000000, INT64_MAX},
      {"one past", 1001, INT64_MAX - 1000000, INT64_MAX},
      {"plain", 1000, 5000, 1005000},
      {"most negative before 1970", -1000, INT64_MIN + 1, INT64_MIN},
      {"negative that fits", -1000, -5000, -1005000},
  };
  Attach();
  int64_t library = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(MakeLibrary(library));
    devhost::mediadb::CloudUser user;
    // The duration is a setting of the library's cloud user, so it must be in place before the
    // store below.
    user.placeCacheDuration = c.duration;
    ASSERT_EQ(Store()->SetCloudUser(library, user), QX_S_OK);
    TestClock::seconds = c.nowSeconds;
    plugin_->Records().StorePlaceCache(Request(library, 1, "Paris"));
    Store()->CommitAll();
    std::vector<CacheRow> rows = CacheRows(library);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].expiration, c.wantExpiration);
    ++library;
  }
}

// Cells are cut off, not rounded: with four decimals 48.85661 becomes 48.8566, with two it becomes
// 48.85, where rounding would give 48.86. Both rows stay in the table, and the precision in force
// at lookup decides which one matches.
TEST_F(DatabaseFaultsTest, PrecisionChangeMissesTheRowsOfTheOldCells) {
  ASSERT_TRUE(MakeLibrary(1));
  AddCacheRow(1, 48.8566, 2.3522, "fine cell", nullptr, kFar);
  AddCacheRow(1, 48.85, 2.35, "coarse cell", nullptr, kFar);
  Attach();
  Settle();
  AddFile(1, 1, 48.85661, 2.35222);
  Settle();
  Loop().AdvanceBy(10);
  Loop().AdvanceBy(5000);
  ASSERT_EQ(Store()->ReadFile(1, 1)->place, "fine cell");

  devhost::mediadb::CloudUser user;
  user.placeCachePrecision = 2;
  ASSERT_EQ(Store()->SetCloudUser(1, user), QX_S_OK);
  // A second file at the same position, added after the change, because file 1 is already "Done"
  // and would not be looked up again.
  AddFile(1, 2, 48.85661, 2.35222);
  Settle();
  Loop().AdvanceBy(10);
  Loop().AdvanceBy(5000);
  EXPECT_EQ(Store()->ReadFile(1, 2)->place, "coarse cell");
  EXPECT_EQ(Store()->ReadFile(1, 2)->status, "Done");
}

TEST_F(DatabaseFaultsTest, LibraryAnnouncedBeforeItsModTimeIsMappedUnderIdZero) {
  ASSERT_TRUE(MakeLibrary(9));
  Attach();
  Settle();
  Loop().AdvanceBy(10);
  AddFile(9, 1, 0, 0);  // unusable: a scan marks it "Failed"
  Settle();
  Loop().AdvanceBy(10);
  // Clears the mark left by the first scan, so that "Failed" at the end can only come from the
  // scan that the new entry causes.
  SetFileColumn(9, 1, "wherewit_status", nullptr);
  // A library child whose ModTime does not exist yet: the registry gives 0.
  const uint64_t scheduled = Schedule().Scheduled();
  // The leading zeros make this a new registry entry, yet its number still reads as library 9.
  ASSERT_NE(Registry().AddComposite("DBLibraries.Library_0009"), 0u);
  Settle();
  int64_t library = -1;
  // The map is keyed by the id of the ModTime property, which is 0 as long as that property does
  // not exist.
  ASSERT_TRUE(plugin_->Watch().WatchMap().Find(0, &library));
  EXPECT_EQ(library, 9);
  EXPECT_EQ(Schedule().Scheduled(), scheduled + 1);
  Loop().AdvanceBy(10);
  EXPECT_EQ(Status(9, 1), "Failed");
}

}  // namespace
}  // namespace plugintest
