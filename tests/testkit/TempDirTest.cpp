// The temporary directory every suite relies on for isolation: a new path
// each time, private, and gone afterwards whatever the test left in it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testkit/TempDir.h"

namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(TempDir, EachIsNewAndPrivate) {
  testkit::TempDir a("testkit"), b("testkit");
  EXPECT_NE(a.Path(), b.Path());
  EXPECT_TRUE(fs::is_directory(a.Path()));
  EXPECT_EQ(ModeOf(a.Path()), 0700u);
  EXPECT_EQ(a / "x/y", a.Path() + "/x/y");
}

// Whatever a test leaves: files, read-only and unlistable directories.
TEST(TempDir, GoesWithAllItHolds) {
  std::string path;
  {
    testkit::TempDir dir("testkit");
    path = dir.Path();
    ASSERT_TRUE(testkit::WriteFile(dir / "a/b/file", "x", 0400));
    ASSERT_EQ(chmod((dir / "a/b").c_str(), 0500), 0);
    ASSERT_EQ(chmod((dir / "a").c_str(), 0), 0);
  }
  EXPECT_FALSE(fs::exists(path)) << path;
}

std::string failedTestDir;

TEST(TempDir, GoesAlsoWhenTheTestFails) {
  EXPECT_FATAL_FAILURE(
      {
        testkit::TempDir dir("testkit");
        failedTestDir = dir.Path();
        testkit::WriteFile(dir / "left", "x");
        ASSERT_TRUE(false) << "the failing test";
      },
      "the failing test");
  ASSERT_FALSE(failedTestDir.empty());
  EXPECT_FALSE(fs::exists(failedTestDir)) << failedTestDir;
}

// The mode asked for, not the umask's, also over an existing file.
TEST(WriteFile, GivesExactlyTheTextAndTheMode) {
  testkit::TempDir dir("testkit");
  const mode_t old = umask(077);
  EXPECT_TRUE(testkit::WriteFile(dir / "open", "first, longer text", 0644));
  EXPECT_TRUE(testkit::WriteFile(dir / "open", "second", 0604));
  umask(old);
  EXPECT_EQ(ModeOf(dir / "open"), 0604u);
  EXPECT_EQ(testkit::ReadFile(dir / "open"), "second");
  EXPECT_FALSE(testkit::WriteFile(dir / "open/below", "x"));
}

}  // namespace
