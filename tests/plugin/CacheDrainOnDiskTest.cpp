// The built libwherewit.so draining cache hits from a library file while
// another program writes to it between two files: the files resolved after
// that commit get what it wrote.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "PluginFixture.h"
#include "testkit/TempDir.h"

namespace plugintest {
namespace {

class CacheDrainOnDisk : public PluginTest {
 protected:
  void ConfigureHost(devhost::HostConfig& config) override { config.mediaPath = temp_.Path(); }
  testkit::TempDir temp_{"cache-drain-on-disk"};
};

int DoneCount(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  int n = -1;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM files WHERE wherewit_status = 'Done'", -1, &s,
                         nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW)
    n = sqlite3_column_int(s, 0);
  sqlite3_finalize(s);
  return n;
}

TEST_F(CacheDrainOnDisk, AnotherProgramsCacheChangeBetweenFilesReachesTheNextFiles) {
  ASSERT_EQ(LoadPlugin(WHEREWIT_PLUGIN_PATH, true), QX_S_OK);
  ASSERT_TRUE(MakeLibrary(5));
  // One cached cell; newest first, so assets 1 and 2 are resolved first.
  for (int64_t asset = 1; asset <= 4; ++asset)
    AddFile(5, asset, 48.85661, 2.35222, 500 - asset * 100);
  AddCacheRow(5, 48.8566, 2.3522, "Paris", "{\"city\":\"Paris\"}", INT64_MAX / 2);

  sqlite3* outside = nullptr;
  ASSERT_EQ(sqlite3_open(Store()->LibraryPath(5).c_str(), &outside), SQLITE_OK);
  sqlite3_busy_timeout(outside, 2000);
  // After the delivery that committed the second file, another program
  // replaces the cell's place.
  bool written = false;
  int hook = Loop().AddAfterCallbackHook([&] {
    if (written || DoneCount(outside) != 2) return;
    written = true;
    EXPECT_EQ(sqlite3_exec(outside,
                           "UPDATE place_cache SET place = 'Lyon', "
                           "place_data = '{\"city\":\"Lyon\"}'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  });
  Settle();
  Loop().AdvanceBy(2000);
  Loop().RemoveAfterCallbackHook(hook);
  sqlite3_close(outside);

  EXPECT_TRUE(written);
  const char* expected[] = {"Paris", "Paris", "Lyon", "Lyon"};
  for (int64_t asset = 1; asset <= 4; ++asset) {
    std::optional<FileState> file = Store()->ReadFile(5, asset);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, "Done") << "asset " << asset;
    EXPECT_EQ(file->place.value_or(""), expected[asset - 1]) << "asset " << asset;
  }
  devhost::LeakReport report = UnloadPlugin();
  EXPECT_TRUE(report.Clean()) << report.Text();
}

}  // namespace
}  // namespace plugintest
