// The built libwherewit.so in a host that runs under a decimal-comma locale
// (it called setlocale(LC_ALL, "") with de_DE before loading its plug-ins):
// the places query on the wire and the place data stored for the file keep
// the "C" locale's numbers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "PluginFixture.h"
#include "devhost/scripted/ScriptedFileSystem.h"
#include "devhost/testing/DecimalCommaLocale.h"

namespace plugintest {
namespace {

// Signing settings the plug-in accepts (mode 600 from mkstemp).
class SigningSettings {
 public:
  SigningSettings() {
    char name[] = "/tmp/wherewit-locale-settingsXXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return;
    FILE* f = fdopen(fd, "w");
    std::fprintf(f,
                 "[wherewit]\nservice_key = LocaleTestServiceKey-0123456789abcdefghijklmnopqrs\n"
                 "fallback_key = Lc-123\n"
                 "service_hosts = media.svc.test, events.svc.test, users.svc.test, "
                 "media.stage.test, events.stage.test, users.stage.test\n");
    std::fclose(f);
    path_ = name;
  }
  ~SigningSettings() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

class DecimalCommaHost : public PluginTest {
 protected:
  void ConfigureHost(devhost::HostConfig& config) override {
    PluginTest::ConfigureHost(config);
    config.settingsPath = settings_.Path();
  }
  void TearDown() override {
    PluginTest::TearDown();
    fs_.reset();
  }

  SigningSettings settings_;
  std::shared_ptr<devhost::ScriptedFileSystem> fs_;
};

TEST_F(DecimalCommaHost, SendsAndStoresTheNumbersOfTheCLocale) {
  devhost::testing::DecimalCommaLocale german;
  REQUIRE_DECIMAL_COMMA_LOCALE(german);
  ASSERT_FALSE(settings_.Path().empty());

  fs_ = devhost::ScriptedFileSystem::Register(Context());
  devhost::ScriptedReply reply;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = R"({"place":"Seattle","place_data":{"n":2,"x":45.5,"tiny":1.5e-7}})";
  fs_->Queue(reply);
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

}  // namespace
}  // namespace plugintest
