// The built libwherewit.so with valid signing settings over the scripted
// "http" file system: what reaches the wire and the database when the host
// runs under a decimal-comma locale, and when replies are large, cut short
// or carry a zero byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "ScriptedServiceFixture.h"
#include "devhost/testing/DecimalCommaLocale.h"

namespace plugintest {
namespace {

class ScriptedService : public ScriptedServiceFixture {};

// The host called setlocale(LC_ALL, "") under de_DE before loading its
// plug-ins: the query on the wire and the stored place data keep the "C"
// locale's numbers.
TEST_F(ScriptedService, NumbersKeepTheCLocaleUnderADecimalCommaHost) {
  devhost::testing::DecimalCommaLocale german;
  REQUIRE_DECIMAL_COMMA_LOCALE(german);
  ASSERT_FALSE(settings_.Path().empty());

  fs_ = devhost::ScriptedFileSystem::Register(Context());
  fs_->Queue(Json(R"({"place":"Seattle","place_data":{"n":2,"x":45.5,"tiny":1.5e-7}})"));
  Registry().SetString("config.CloudManager.ServerMediaURL", "http://places.test/");
  ASSERT_TRUE(MakeLibrary(3));
  AddFile(3, 1, 47.5, -122.25, 100);

  ASSERT_EQ(LoadPlugin(WHEREWIT_PLUGIN_PATH), QX_S_OK);
  Settle();
  Loop().AdvanceBy(2000);

  ASSERT_EQ(fs_->requests.size(), 1u);
  const std::string wanted =
      "http://places.test/v1/system/places?lat=47.500000000000&long=-122.250000000000"
      "&place_data=true";
  // A "&locale=" follows when the host has a language preference.
  EXPECT_EQ(fs_->requests[0].url.substr(0, wanted.size()), wanted) << fs_->requests[0].url;
  std::optional<FileState> file = Store()->ReadFile(3, 1);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, "Done");
  EXPECT_EQ(file->place, "Seattle");
  EXPECT_EQ(file->placeData, R"({"n":2,"x":45.500000,"tiny":1.500000e-07})");

  devhost::LeakReport report = UnloadPlugin();
  EXPECT_TRUE(report.Clean()) << report.Text();
}

// Three files, newest first: a 5 MiB reply (read as 2 + 2 + 1 MiB), a reply
// whose first chunk holds a zero byte and whose second would complete a
// JSON text with a spliced place, and a reply that ends short of its length
// with an empty chunk. Each exchange ends, with the outcome its reply
// deserves, and the queue moves on: the cut-short one is kept and retried.
TEST_F(ScriptedService, OddRepliesEndTheirExchangeAndTheQueueMovesOn) {
  ASSERT_FALSE(settings_.Path().empty());
  fs_ = devhost::ScriptedFileSystem::Register(Context());
  // No exchange here needs more than a few reads; one that reads for ever
  // is stopped (and stalls) instead of hanging the test.
  fs_->readLimit = 100;
  const uint32_t MiB = 1024 * 1024;
  const std::string prefix = R"({"place":"Large","pad":")";
  fs_->Queue(Json(prefix + std::string(5 * MiB - prefix.size() - 2, 'p') + R"("})"));
  const std::string head = R"({"place":"Spliced)";
  fs_->Queue(Json(head + '\0' + std::string(2 * MiB - head.size() - 1, ' ') + R"(Tail"})"));
  devhost::ScriptedReply cut = Json(R"({"place":"Cut)");
  cut.announcedLength = 100;
  fs_->Queue(cut);
  fs_->Queue(Json(R"({"place":"Retried"})"));
  Registry().SetString("config.CloudManager.ServerMediaURL", "http://places.test/");
  ASSERT_TRUE(MakeLibrary(4));
  AddFile(4, 1, 10.5, 20.5, 300);
  AddFile(4, 2, 11.5, 21.5, 200);
  AddFile(4, 3, 12.5, 22.5, 100);

  ASSERT_EQ(LoadPlugin(WHEREWIT_PLUGIN_PATH), QX_S_OK);
  Settle();
  Loop().AdvanceBy(10000);
  EXPECT_EQ(fs_->requests.size(), 3u);
  std::optional<FileState> large = Store()->ReadFile(4, 1);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->status, "Done");
  EXPECT_EQ(large->place, "Large");
  std::optional<FileState> spliced = Store()->ReadFile(4, 2);
  ASSERT_TRUE(spliced);
  EXPECT_EQ(spliced->status, "Failed");
  EXPECT_FALSE(spliced->place) << *spliced->place;
  EXPECT_EQ(Status(4, 3), "In_Progress");  // kept for a retry after the back-off

  Loop().AdvanceBy(700000);  // beyond the longest back-off step
  EXPECT_EQ(fs_->requests.size(), 4u);
  std::optional<FileState> retried = Store()->ReadFile(4, 3);
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->status, "Done");
  EXPECT_EQ(retried->place, "Retried");
  EXPECT_EQ(fs_->closesInsideCallback, 0);

  devhost::LeakReport report = UnloadPlugin();
  EXPECT_TRUE(report.Clean()) << report.Text();
}

}  // namespace
}  // namespace plugintest
