// The plug-in loader and its leak report, driven with a tiny test plug-in
// (plugin/TestPlugin.cpp) that misbehaves on request.
#include <gtest/gtest.h>

#include "devhost/Allocation.h"
#include "devhost/testing/DevHostFixture.h"

using devhost::LeakReport;

namespace {

// Runs a real plug-in library through load, attach and unload, and checks the codes, log lines and
// leak report that come out. The test plug-in picks its behaviour from the registry value
// test.Mode, so that value has to be set before the plug-in is attached; Start does this and then
// loads and attaches in one step. Tests that need to act between loading and attaching pass false
// to LoadPlugin and call Attach themselves. Those that leak on purpose first turn off the
// fixture's own leak check.
class LoaderTest : public devhost::testing::DevHostFixture {
 protected:
  HRESULT Start(const char* mode) {
    Registry().SetString("test.Mode", mode);
    return LoadPlugin(DEVHOST_TEST_PLUGIN);
  }
};

}  // namespace

TEST_F(LoaderTest, DescribesAndAttachesACleanPlugin) {
  ASSERT_EQ(LoadPlugin(DEVHOST_TEST_PLUGIN, false), QX_S_OK);
  devhost::PluginDescription d;
  ASSERT_EQ(Loader()->Describe(&d), QX_S_OK);
  EXPECT_EQ(d.description, "devhost test plug-in");
  // In the layout of QXPackVersion this is major 1, minor 0, release 0, build 1.
  EXPECT_EQ(d.version, 0x10000001u);
  Registry().SetString("test.Mode", "clean");
  ASSERT_EQ(Loader()->Attach(), QX_S_OK);
  Loop().RunUntilIdle();
  LeakReport report = UnloadPlugin();
  EXPECT_TRUE(report.Clean()) << report.Text();
  if (devhost::alloc::Available()) {
    EXPECT_GE(report.pluginAllocations, 2u) << "the plug-in's allocations are counted as its own";
  }
}

TEST_F(LoaderTest, AttachReturnsThePluginsCode) {
  // No "test.Mode": the plug-in passes the registry's failure on.
  EXPECT_EQ(LoadPlugin(DEVHOST_TEST_PLUGIN), QX_E_FAIL);
  // 0x80004005 is the unsigned form of the QX_E_FAIL returned above.
  EXPECT_TRUE(Log().Saw("AttachContext failed: 0x80004005"));
}

TEST_F(LoaderTest, AttachWithoutARegistryFailsWithTheQueryCode) {
  Host().EnableService(devhost::Service::kPropertyRegistry, false);
  EXPECT_EQ(LoadPlugin(DEVHOST_TEST_PLUGIN), QX_E_NOINTERFACE);
}

TEST_F(LoaderTest, PendingCallbacksAreReleasedAtShutdown) {
  ASSERT_EQ(Start("pending"), QX_S_OK);
  // The callback is deliberately never run, so unloading has to drop it and the reference it
  // holds.
  EXPECT_EQ(Schedule().Pending(), 1u);
  LeakReport report = UnloadPlugin();
  EXPECT_TRUE(report.Clean()) << "the pending callback held the plug-in object\n" << report.Text();
}

TEST_F(LoaderTest, ReportCatchesALeakedPluginBlock) {
  if (!devhost::alloc::Available()) GTEST_SKIP() << "no counting operators";
  // The leak is the point of this test, so the fixture must not fail it for that.
  ExpectNoLeaks(false);
  ASSERT_EQ(Start("leak-block"), QX_S_OK);
  LeakReport report = UnloadPlugin();
  EXPECT_FALSE(report.Clean());
  EXPECT_EQ(report.pluginBlocks, 1u);
  EXPECT_EQ(report.pluginBytes, 64u);
  // Heap blocks and host objects are reported apart: a leaked block must not show up as a
  // referenced object, and the next test checks the reverse.
  EXPECT_TRUE(report.hostObjects.empty()) << report.Text();
  EXPECT_NE(report.Text().find("plug-in heap blocks still live: 1 (64 bytes)"), std::string::npos)
      << report.Text();
}

TEST_F(LoaderTest, ReportCatchesAHostObjectStillReferenced) {
  ExpectNoLeaks(false);
  ASSERT_EQ(Start("leak-object"), QX_S_OK);
  LeakReport report = UnloadPlugin();
  EXPECT_FALSE(report.Clean());
  ASSERT_EQ(report.hostObjects.count("Values"), 1u) << report.Text();
  EXPECT_EQ(report.hostObjects.at("Values"), 1);
  EXPECT_EQ(report.pluginBlocks, 0u);
  EXPECT_NE(report.Text().find("host objects still referenced: Values x1"), std::string::npos);
}

TEST_F(LoaderTest, DoubleReleaseOfAHostObjectAbortsNamingTheClass) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The statement runs in a child process, so the abort does not end this one; the pattern is
  // matched against the child's stderr.
  EXPECT_DEATH(Start("double-release"), "double release of a ByteBuffer object");
}

// Attaches the plug-in once per row with the k-th allocation set to fail. The probe makes two
// allocations and records which came back null: k=1 hits the first, k=2 the second, and k=3 is
// never reached, so no failure is counted.
TEST_F(LoaderTest, InjectedAllocationFailureHitsTheKthPluginAllocation) {
  if (!devhost::alloc::Available()) GTEST_SKIP() << "no counting operators";
  ASSERT_EQ(LoadPlugin(DEVHOST_TEST_PLUGIN, false), QX_S_OK);
  Registry().SetString("test.Mode", "alloc-probe");
  struct Row {
    uint64_t k;
    bool firstNull, secondNull;
  } rows[] = {{1, true, false}, {2, false, true}, {3, false, false}};
  for (const Row& r : rows) {
    // Removes the marks of the previous row; otherwise test.Null.1 from k=1 would still be found
    // in the k=2 row.
    Registry().Delete("test.Null");
    uint64_t injectedBefore = devhost::alloc::PluginStats().injectedFailures;
    devhost::alloc::FailPluginAllocation(r.k);
    ASSERT_EQ(Loader()->Attach(), QX_S_OK);
    // With k=3 the failure is still armed at this point and must not reach later plug-in
    // allocations.
    devhost::alloc::ClearPluginAllocationFailure();
    EXPECT_EQ(Registry().Lookup("test.Null.1", nullptr), r.firstNull) << "k=" << r.k;
    EXPECT_EQ(Registry().Lookup("test.Null.2", nullptr), r.secondNull) << "k=" << r.k;
    // The counter is cumulative, so only the difference within the row is compared.
    EXPECT_EQ(devhost::alloc::PluginStats().injectedFailures - injectedBefore,
              (r.firstNull || r.secondNull) ? 1u : 0u);
  }
}

TEST(CountingOperators, HostAllocationsAreNotThePlugins) {
  if (!devhost::alloc::Available()) GTEST_SKIP() << "no counting operators";
  devhost::alloc::Stats before = devhost::alloc::PluginStats();
  // Armed for the very next plug-in allocation; if the host's own were taken for one, the new
  // below would fail.
  devhost::alloc::FailPluginAllocation(1, true);
  // 1000 characters do not fit inside the string object, so this makes a second block for the
  // text.
  auto* p = new std::string(1000, 'x');  // from the test executable: a host block
  devhost::alloc::ClearPluginAllocationFailure();
  devhost::alloc::Stats after = devhost::alloc::PluginStats();
  EXPECT_EQ(after.allocations, before.allocations);
  EXPECT_EQ(after.liveBlocks, before.liveBlocks);
  delete p;
}

// An alignment of 64 is above the default for new, so these expressions use the operator forms
// that take an alignment, single and array.
TEST(CountingOperators, AlignedBlocksAreAligned) {
  struct alignas(64) Wide {
    char bytes[64];
  };
  auto* w = new Wide;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 64, 0u);
  delete w;
  auto* arr = new Wide[3];
  EXPECT_EQ(reinterpret_cast<uintptr_t>(arr) % 64, 0u);
  delete[] arr;
}
