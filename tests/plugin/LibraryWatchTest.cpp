// The library change watch: which notifications schedule a scan, one scan
// per notification 10 ms later, and the callback's hold on the plug-in.
#include <gtest/gtest.h>

#include <string>

#include "PluginFixture.h"

namespace plugintest {
namespace {

class LibraryWatchTest : public PluginTest {
 protected:
  // Attached with library 7 announced, scanned once and settled.
  void AttachWithLibrary7() {
    ASSERT_EQ(AttachNew(), QX_S_OK);
    ASSERT_TRUE(MakeLibrary(7));
    AddFile(7, 1, 0, 0);  // unusable: each scan that takes it marks it "Failed"
    Settle();
    Loop().AdvanceBy(10);
    ASSERT_EQ(Status(7, 1), "Failed");
  }
  void TouchModTime(uint32_t value) {
    ASSERT_NE(Registry().SetInteger("DBLibraries.Library_7.ModTime", value), 0u);
    Settle();
  }
  void Unmark() { SetFileColumn(7, 1, "wherewit_status", nullptr); }
};

TEST_F(LibraryWatchTest, AddedLibraryIsMappedWatchedAndScannedTenMsLater) {
  ASSERT_EQ(AttachNew(), QX_S_OK);
  ASSERT_TRUE(MakeLibrary(7));
  AddFile(7, 1, 0, 0);
  Settle();  // the PropertyAdded notification

  devhost::PropertyInfo modTime;
  ASSERT_TRUE(Registry().Lookup("DBLibraries.Library_7.ModTime", &modTime));
  int64_t library = 0;
  ASSERT_TRUE(plugin_->Watch().WatchMap().Find(modTime.id, &library));
  EXPECT_EQ(library, 7);
  EXPECT_EQ(plugin_->Watch().WatchMap().Count(), 1);

  Loop().AdvanceBy(9);
  EXPECT_EQ(Status(7, 1), std::nullopt);
  Loop().AdvanceBy(1);
  EXPECT_EQ(Status(7, 1), "Failed");
}

TEST_F(LibraryWatchTest, LibraryPresentBeforeAttachIsWatchedToo) {
  // A host that announced the library before the plug-in watched
  // DBLibraries: no PropertyAdded will ever come for it.
  ASSERT_TRUE(MakeLibrary(1));
  AddFile(1, 1, 0, 0);
  Registry().AddComposite("DBLibraries.Library_1");
  Registry().SetInteger("DBLibraries.Library_1.ModTime", 1);
  ASSERT_EQ(AttachNew(), QX_S_OK);
  Settle();
  Loop().AdvanceBy(100);
  // The start-up pass takes the file without status up in a scan of its own.
  EXPECT_EQ(Status(1, 1), "Failed");

  devhost::PropertyInfo modTime;
  ASSERT_TRUE(Registry().Lookup("DBLibraries.Library_1.ModTime", &modTime));
  int64_t library = 0;
  ASSERT_TRUE(plugin_->Watch().WatchMap().Find(modTime.id, &library));
  EXPECT_EQ(library, 1);

  // The next import changes ModTime; its scan takes every file without status.
  AddFile(1, 2, 0, 0);
  Settle();
  Loop().AdvanceBy(10);
  EXPECT_EQ(Status(1, 2), "Failed");
}

TEST_F(LibraryWatchTest, LibraryOnDiskBeforeAttachHasItsNewFilesScanned) {
  // The development host announces its libraries when the database object
  // is initialised, after the plug-in set its watch: the announcement brings
  // a change-driven scan, which takes the files that have no status yet.
  ASSERT_TRUE(MakeLibrary(1));
  AddFile(1, 1, 48.8566, 2.3522);
  ASSERT_EQ(AttachNew(), QX_S_OK);
  Settle();
  EXPECT_EQ(Status(1, 1), std::nullopt) << "not before the scan is due";
  Loop().AdvanceBy(10);
  EXPECT_EQ(Status(1, 1), "In_Progress");
}

TEST_F(LibraryWatchTest, EveryModTimeChangeGetsItsOwnScan) {
  AttachWithLibrary7();
  Unmark();
  const uint64_t scheduledBefore = Schedule().Scheduled();
  TouchModTime(1001);
  Loop().AdvanceBy(1);
  TouchModTime(1002);
  Loop().AdvanceBy(1);
  TouchModTime(1003);
  EXPECT_EQ(Schedule().Scheduled() - scheduledBefore, 3u);

  // Due 10, 9 and 8 ms from now: each one marks the file again.
  Loop().AdvanceBy(8);
  EXPECT_EQ(Status(7, 1), "Failed") << "first scan";
  Unmark();
  Loop().AdvanceBy(1);
  EXPECT_EQ(Status(7, 1), "Failed") << "second scan";
  Unmark();
  Loop().AdvanceBy(1);
  EXPECT_EQ(Status(7, 1), "Failed") << "third scan";
  Unmark();
  Loop().AdvanceBy(100);
  EXPECT_EQ(Status(7, 1), std::nullopt) << "no fourth scan";
}

TEST_F(LibraryWatchTest, OtherNotificationsScheduleNothing) {
  AttachWithLibrary7();
  const int32_t entries = plugin_->Watch().WatchMap().Count();
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"child of DBLibraries without the library prefix",
       [this] { Registry().SetInteger("DBLibraries.Settings", 1); }},
      {"child of DBLibraries without a number",
       [this] { Registry().AddComposite("DBLibraries.Library_x"); }},
      {"library name under another parent",
       [this] { Registry().SetInteger("Elsewhere.Library_8.ModTime", 1); }},
      {"change of DBLibraries itself",
       [this] {
         EXPECT_EQ(plugin_->PropertyModified(plugin_->Watch().LibrariesId(), 3, 0), QX_S_OK);
       }},
      {"added under DBLibraries, reported with another parent",
       [this] {
         devhost::PropertyInfo info;
         ASSERT_TRUE(Registry().Lookup("DBLibraries.Library_7", &info));
         EXPECT_EQ(plugin_->PropertyAdded(info.id, 3, info.id), QX_S_OK);
       }},
      {"deletion of a library", [this] { Registry().Delete("DBLibraries.Library_7"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t scheduled = Schedule().Scheduled();
    c.change();
    Settle();
    EXPECT_EQ(Schedule().Scheduled(), scheduled);
    EXPECT_EQ(plugin_->Watch().WatchMap().Count(), entries);
  }
}

TEST_F(LibraryWatchTest, PendingScanKeepsThePluginAlive) {
  AttachWithLibrary7();
  Unmark();
  TouchModTime(2001);
  // The host lets go; the scheduled scan still holds the object.
  EXPECT_EQ(plugin_.Detach()->Release(), 1u);
  Loop().AdvanceBy(10);
  EXPECT_EQ(Status(7, 1), "Failed");
  // The fixture's leak check shows that the object went with the callback.
}

TEST_F(LibraryWatchTest, DroppedScanReleasesThePlugin) {
  AttachWithLibrary7();
  Unmark();
  TouchModTime(2002);
  EXPECT_EQ(plugin_.Detach()->Release(), 1u);
  // The scheduler drops the entry without running it.
  Schedule().Shutdown();
  EXPECT_EQ(Status(7, 1), std::nullopt);
}

TEST_F(LibraryWatchTest, RefusedScanLeavesNoHoldOnThePlugin) {
  AttachWithLibrary7();
  Unmark();
  Schedule().Shutdown();  // from now on every entry is refused
  devhost::PropertyInfo modTime;
  ASSERT_TRUE(Registry().Lookup("DBLibraries.Library_7.ModTime", &modTime));
  EXPECT_EQ(plugin_->PropertyModified(modTime.id, 1, 0), QX_S_OK);
  // The refused callback went at once: ours is the only reference left.
  EXPECT_EQ(plugin_.Detach()->Release(), 0u);
}

// A scan the scheduler refuses is given up with a trace of its place, only
// with a debug level (the plug-in's, given to the watch at attach).
TEST_F(LibraryWatchTest, ARefusedScanLeavesATraceOnlyWithADebugLevel) {
  const std::string wanted =
      "wherewit: library watch: the scan of library 7 was not scheduled at "
      "library/LibraryWatch.cpp:";
  for (const uint32_t level : {0u, 1u}) {
    SCOPED_TRACE("debug level " + std::to_string(level));
    TearDown();
    SetUp();
    Registry().SetInteger("config.Wherewit.DebugLevel", level);
    AttachWithLibrary7();
    Schedule().Shutdown();  // from now on every entry is refused
    devhost::PropertyInfo modTime;
    ASSERT_TRUE(Registry().Lookup("DBLibraries.Library_7.ModTime", &modTime));
    testing::internal::CaptureStdout();
    EXPECT_EQ(plugin_->PropertyModified(modTime.id, 1, 0), QX_S_OK);
    const std::string out = testing::internal::GetCapturedStdout();
    if (level == 0) {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(out.rfind(wanted, 0), 0u) << out;
      EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
    }
  }
}

}  // namespace
}  // namespace plugintest
