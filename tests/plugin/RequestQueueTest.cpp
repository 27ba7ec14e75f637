// The plug-in object's whole road (start-up scan, requestor, places
// transaction) over the development host's scripted "http" file system: a
// request the service never answers must not hold up the others.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ScriptedServiceFixture.h"

namespace plugintest {
namespace {

class RequestQueueTest : public ScriptedServiceFixture {
 protected:
  void SetUp() override {
    ScriptedServiceFixture::SetUp();
    fs_ = devhost::ScriptedFileSystem::Register(Context());
    Registry().SetString("config.CloudManager.ServerMediaURL", "http://127.0.0.1:9/");
  }
};

// The latitude of file i, as the request's URL carries it.
double Latitude(int i) {
  return 10.0 + i / 8.0;
}
std::string LatitudeField(int i) {
  char text[64];
  std::snprintf(text, sizeof text, "lat=%.12f&", Latitude(i));
  return text;
}

TEST_F(RequestQueueTest, OneCoordinateAlwaysCutShortDoesNotHoldUpTheOthers) {
  const int kFiles = 50;
  int bad = 0;  // the file asked for first: at the head from the start
  ASSERT_TRUE(MakeLibrary(1));
  for (int i = 1; i <= kFiles; ++i) AddFile(1, i, Latitude(i), 20.0);
  int badRequests = 0;
  fs_->responder = [&](const std::string& url) {
    devhost::ScriptedReply reply;
    reply.headers = {{"Content-Type", "application/json"}};
    for (int i = 1; i <= kFiles; ++i) {
      if (url.find(LatitudeField(i)) == std::string::npos) continue;
      reply.body = "{\"place\":\"Place " + std::to_string(i) + "\"}";
      if (bad == 0) bad = i;
      if (i == bad) {
        // The connection drops after a few bytes of the body, every time.
        ++badRequests;
        reply.failReadAt = 5;
        reply.readFailure = QX_E_HTTP_CONNECTION_LOST;
      }
      return reply;
    }
    ADD_FAILURE() << "a request for no file: " << url;
    return reply;
  };
  ASSERT_EQ(AttachNew(), QX_S_OK);
  // Two hours: three kept failures (200 s each) and 49 answers fit many
  // times over.
  for (int second = 0; second < 7200; ++second) Loop().AdvanceBy(1000);
  ASSERT_NE(bad, 0) << "no request went out";

  for (int i = 1; i <= kFiles; ++i) {
    std::optional<FileState> file = Store()->ReadFile(1, i);
    ASSERT_TRUE(file) << i;
    if (i == bad) {
      EXPECT_EQ(file->status, "In_Progress") << "a kept request is never marked";
      EXPECT_EQ(file->place, std::nullopt);
    } else {
      EXPECT_EQ(file->status, "Done") << "file " << i;
      EXPECT_EQ(file->place, "Place " + std::to_string(i)) << "file " << i;
    }
  }
  EXPECT_GT(badRequests, 3) << "the cut-short request is still retried";
  EXPECT_EQ(fs_->requests.size(), static_cast<size_t>(kFiles - 1 + badRequests));
}

}  // namespace
}  // namespace plugintest
