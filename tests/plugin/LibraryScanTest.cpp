// The library scan: which files it takes, the cache coordinates it gives
// them (seen through the cache rows that answer them) and the statuses.
#include <gtest/gtest.h>

#include "PluginFixture.h"

namespace plugintest {
namespace {

constexpr int64_t kFar = INT64_MAX / 2;

class LibraryScanTest : public PluginTest {
 protected:
  // Attached; the library is made afterwards so that its announcement
  // brings a change-driven scan, 10 ms after Settle.
  void AttachThenMakeLibrary(int64_t library) {
    ASSERT_EQ(AttachNew(), QX_S_OK);
    ASSERT_TRUE(MakeLibrary(library));
  }
  void ScanAndDrain() {
    Settle();
    Loop().AdvanceBy(10);
  }
};

TEST_F(LibraryScanTest, CoordinatesAreTruncatedAndUnusableOnesFail) {
  struct Case {
    double lat, lon;
    bool usable;
    double cacheLat, cacheLon;  // the cell that must answer a usable file
  };
  const Case cases[] = {
      {0, 0, false, 0, 0},
      {0.00004, -0.00009, false, 0, 0},  // both truncate to 0
      {90.00005, 10, true, 90.0, 10.0},
      {-91.2, 10, false, 0, 0},
      {10, 180.5, false, 0, 0},
      {-33.86789, 151.20732, true, -33.8678, 151.2073},  // toward zero
  };
  AttachThenMakeLibrary(1);
  int64_t asset = 1;
  for (const Case& c : cases) {
    AddFile(1, asset, c.lat, c.lon);
    if (c.usable) {
      AddCacheRow(1, c.cacheLat, c.cacheLon, ("cell " + std::to_string(asset)).c_str(), nullptr,
                  kFar);
    }
    ++asset;
  }
  ScanAndDrain();
  asset = 1;
  for (const Case& c : cases) {
    EXPECT_EQ(Status(1, asset), c.usable ? "In_Progress" : "Failed")
        << "at " << c.lat << ", " << c.lon;
    ++asset;
  }

  Loop().AdvanceBy(5000);
  asset = 1;
  for (const Case& c : cases) {
    std::optional<FileState> file = Store()->ReadFile(1, asset);
    ASSERT_TRUE(file);
    if (c.usable) {
      EXPECT_EQ(file->status, "Done") << "at " << c.lat << ", " << c.lon;
      EXPECT_EQ(file->place, "cell " + std::to_string(asset)) << "at " << c.lat << ", " << c.lon;
    } else {
      EXPECT_EQ(file->status, "Failed");
      EXPECT_EQ(file->place, std::nullopt);
    }
    ++asset;
  }
}

TEST_F(LibraryScanTest, PrecisionComesFromTheSignedInUser) {
  struct Case {
    const char* what;
    std::optional<devhost::mediadb::CloudUser> user;
    double cacheLat, cacheLon;
  };
  devhost::mediadb::CloudUser two;
  two.placeCachePrecision = 2;
  devhost::mediadb::CloudUser zero;
  zero.placeCachePrecision = 0;
  devhost::mediadb::CloudUser signedOut;
  signedOut.connected = 0;
  signedOut.placeCachePrecision = 2;
  const Case cases[] = {
      {"no user row", std::nullopt, 48.8566, 2.3522},
      {"precision 2", two, 48.85, 2.35},
      {"stored 0 means 4", zero, 48.8566, 2.3522},
      {"only a signed-out user", signedOut, 48.8566, 2.3522},
  };
  ASSERT_EQ(AttachNew(), QX_S_OK);
  int64_t library = 10;
  for (const Case& c : cases) {
    ASSERT_TRUE(MakeLibrary(library));
    if (c.user) {
      ASSERT_EQ(Store()->SetCloudUser(library, *c.user), QX_S_OK);
    }
    AddFile(library, 1, 48.85661, 2.35222);
    AddCacheRow(library, c.cacheLat, c.cacheLon, c.what, nullptr, kFar);
    ++library;
  }
  ScanAndDrain();
  Loop().AdvanceBy(5000);
  library = 10;
  for (const Case& c : cases) {
    std::optional<FileState> file = Store()->ReadFile(library, 1);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, "Done") << c.what;
    EXPECT_EQ(file->place, c.what);
    ++library;
  }
}

TEST_F(LibraryScanTest, ChangeDrivenScanTakesOnlyFilesWithoutStatusOrPlace) {
  AttachThenMakeLibrary(1);
  AddFile(1, 1, 10.5, 20.5);  // taken
  AddFile(1, 2, 10.5, 20.5, 0, "Failed");
  AddFile(1, 3, 10.5, 20.5, 0, "In_Progress");
  AddFile(1, 4, 10.5, 20.5, 0, "Done");
  AddFile(1, 5, 10.5, 20.5);
  SetFileColumn(1, 5, "place", "Somewhere");
  AddCacheRow(1, 10.5, 20.5, "Cached", nullptr, kFar);
  ScanAndDrain();
  Loop().AdvanceBy(5000);

  struct Want {
    int64_t asset;
    std::optional<std::string> status;
    std::optional<std::string> place;
  };
  const Want wants[] = {
      {1, "Done", "Cached"},     {2, "Failed", std::nullopt},    {3, "In_Progress", std::nullopt},
      {4, "Done", std::nullopt}, {5, std::nullopt, "Somewhere"},
  };
  for (const Want& w : wants) {
    std::optional<FileState> file = Store()->ReadFile(1, w.asset);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, w.status) << "asset " << w.asset;
    EXPECT_EQ(file->place, w.place) << "asset " << w.asset;
  }
}

TEST_F(LibraryScanTest, UnknownLibraryChangesNothing) {
  ASSERT_EQ(AttachNew(), QX_S_OK);
  plugin_->ScanLibrary(42, 0);
  plugin_->ScanLibrary(42, 1);
  Loop().AdvanceBy(1000);
  EXPECT_EQ(Schedule().Pending(), 0u);
}

}  // namespace
}  // namespace plugintest
