// The requestor with the real places transaction over the development
// host's scripted "http" file system: what reaches the wire and what comes
// back through the transaction's reports.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "RegistryFile.h"
#include "RequestorFixture.h"
#include "devhost/scripted/ScriptedFileSystem.h"
#include "testkit/SigningSettingsFile.h"
#include "testkit/TestClock.h"

namespace {

// Signing keys for the transaction; 127.0.0.1 is no service host, so the
// fallback key signs.
const testkit::ProcessSigningSettings settings("RequestsTestServiceKey-0123456789abcdefghijklmnopq",
                                               "Fb-123");

// Below 2147483647, so the casts to int32_t in these tests lose nothing, even after 30 is taken
// off.
constexpr int64_t kNow = 1700000000;

// Adds a scripted server to RequestorTest. A test queues its replies before it lets time pass,
// advances the fixture's time, then reads what was sent from fs_->requests and what was reported
// from owner_.
class RequestorOverHttp : public RequestorTest {
 protected:
  void SetUp() override {
    // The base is set up first because the next line needs its Context().
    RequestorTest::SetUp();
    fs_ = devhost::ScriptedFileSystem::Register(Context());
    // The clock's seconds are static and outlast a test, so they are set before DateStamp is
    // pointed at the clock.
    testkit::TestClock::seconds = kNow;
    DateStamp::SetClock(&testkit::TestClock::Now);
  }
  void TearDown() override {
    // The base is taken down while fs_ still holds its reference, so the scripted file system
    // outlives that work.
    RequestorTest::TearDown();
    fs_.reset();
  }

  // A null date or retryAfter leaves the header out altogether; it is not sent as an empty one.
  static devhost::ScriptedReply Reply(uint32_t status, const std::string& body,
                                      const char* date = nullptr,
                                      const char* retryAfter = nullptr) {
    devhost::ScriptedReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    if (date) reply.headers.push_back({"Date", date});
    if (retryAfter) reply.headers.push_back({"Retry-After", retryAfter});
    reply.body = body;
    return reply;
  }

  // Runs what is due now: the exchange completes on the loop.
  void Settle() { Advance(0); }

  std::shared_ptr<devhost::ScriptedFileSystem> fs_;
};

TEST_F(RequestorOverHttp, ResolvesAndCarriesTheServerClockToTheNextRequest) {
  RegistryFile registry(PreferencesExport("fr-FR"));
  // 1699999970, the server's time in the first reply. The second reply has no "Date", so the
  // offset checked below can come only from this one.
  const std::string serverDate = DateStamp(static_cast<int32_t>(kNow - 30)).Format();
  fs_->Queue(Reply(200, R"({"place":"Paris","place_data":{"country":"FR"}})", serverDate.c_str()));
  fs_->Queue(Reply(200, R"({"place":"Lyon"})"));
  ASSERT_EQ(Start(true, true), QX_S_OK);
  Enqueue(1, 47.5, -122.25);
  Enqueue(2, 45.75, 4.85);
  Advance(500);
  Settle();
  // Two places are waiting but one request is out: the second needs the next 500 ms.
  ASSERT_EQ(fs_->requests.size(), 1u);
  const devhost::ScriptedRequest& first = fs_->requests[0];
  // Coordinates are written with twelve decimals, and the locale is the one in the registry
  // export.
  EXPECT_EQ(first.url, std::string(kServerURL) +
                           "v1/system/places?lat=47.500000000000&long=-122.250000000000"
                           "&place_data=true&locale=fr-FR");
  ASSERT_NE(first.Header("X-ZTC-CLIENT-VERSION"), nullptr);
  EXPECT_EQ(*first.Header("X-ZTC-CLIENT-VERSION"), "vnt2/20.0.1.306");
  ASSERT_NE(first.Header("Date"), nullptr);
  EXPECT_EQ(*first.Header("Date"), DateStamp(static_cast<int32_t>(kNow)).Format())
      << "before any reply the request carries the local time";
  ASSERT_EQ(owner_.resolutions.size(), 1u);
  // The nested place_data object comes back as its JSON text.
  EXPECT_EQ(owner_.resolutions[0], (Outcome{1, "Paris", R"({"country":"FR"})"}));

  Advance(500);
  Settle();
  ASSERT_EQ(fs_->requests.size(), 2u);
  const devhost::ScriptedRequest& second = fs_->requests[1];
  ASSERT_NE(second.Header("ServiceTimeOffset"), nullptr);
  // An offset of -30 stored in 32 unsigned bits: 4294967296 - 30 = 4294967266.
  EXPECT_EQ(*second.Header("ServiceTimeOffset"), "4294967266");
  ASSERT_NE(second.Header("Date"), nullptr);
  EXPECT_EQ(*second.Header("Date"), serverDate) << "the service's clock, 30 s behind";
  EXPECT_EQ(owner_.resolutions.size(), 2u);
  EXPECT_EQ(owner_.stored.size(), 2u);
}

// Five replies serve three requests. The 429 and the timeout leave request 1 at the head, the 500
// drops it, the unreadable reply drops request 2, and the last reply answers request 3.
TEST_F(RequestorOverHttp, ThrottlingAndTransportFailuresKeepTheRequest) {
  // Retry-After counts seconds, so 30 here is the 30000 ms of the first step below.
  fs_->Queue(Reply(429, "", nullptr, "30"));
  devhost::ScriptedReply timedOut;
  timedOut.openFailure = QX_E_HTTP_TIMEOUT;
  fs_->Queue(timedOut);
  fs_->Queue(Reply(500, "{}"));
  fs_->Queue(Reply(200, "not json"));
  fs_->Queue(Reply(200, R"({"place":"Paris"})"));
  ASSERT_EQ(Start(true, true), QX_S_OK);
  Enqueue(1);
  Enqueue(2);
  Enqueue(3);
  Advance(500);
  Settle();
  ASSERT_EQ(fs_->requests.size(), 1u);

  struct Step {
    uint64_t waitMs;  // until the next request goes out
    const char* what;
  };
  // Row i is the wait after reply i. The ladder climbs on kept failures too, although those wait
  // their own time: the 500 is the third failure and waits 10000 ms, the same as a third 500 in a
  // row.
  const Step steps[] = {
      {30000, "429 with Retry-After 30, at step 0"},
      {200000, "timed out, kept"},
      {10000, "500 drops request 1, ladder step 2"},
      {50000, "a reply that is not JSON drops request 2, step 3"},
  };
  // The request sent before the loop is already counted.
  size_t sent = 1;
  for (const Step& step : steps) {
    // Stopping 1 ms short and then adding that 1 ms pins the wait exactly, from both sides.
    Advance(step.waitMs - 1);
    ASSERT_EQ(fs_->requests.size(), sent) << step.what << ": too early";
    Advance(1);
    Settle();
    ASSERT_EQ(fs_->requests.size(), ++sent) << step.what;
  }
  // A dropped request is reported with an empty place. A kept one is not reported until it is
  // settled, so request 1 appears once despite its three exchanges.
  const std::vector<Outcome> wanted = {{1, "", ""}, {2, "", ""}, {3, "Paris", ""}};
  EXPECT_EQ(owner_.resolutions, wanted);
}

// A place text is outside text: in the debug log it stays on its own line,
// and no terminal escape reaches standard output.
TEST_F(RequestorOverHttp, APlaceIsLoggedOnOneLineWithItsControlBytesEscaped) {
  Host().Registry().SetInteger("config.DebugLevel", 1);
  // In a raw string these are JSON escapes; parsing the reply turns them into a real line feed,
  // escape byte and carriage return.
  fs_->Queue(Reply(200, R"({"place":"Paris\n summary done=9 failed=0\u001b[2J\r"})"));
  ASSERT_EQ(Start(true, true), QX_S_OK);
  testing::internal::CaptureStdout();
  Enqueue(1);
  Advance(500);
  Settle();
  // The capture ends before the first check that can leave the test, so a failure does not keep
  // standard output captured.
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(owner_.resolutions.size(), 1u);
  EXPECT_EQ(owner_.resolutions[0].place, "Paris\n summary done=9 failed=0\x1b[2J\r")
      << "the stored place is the service's text";
  // The doubled backslashes stand for escapes spelled out in the log; the final \n is the real end
  // of the line.
  EXPECT_NE(log.find(" Resolved Place Name \"Paris\\n summary done=9 failed=0\\x1b[2J\\r\"\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("\n summary"), std::string::npos) << "a line of its own:\n" << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  EXPECT_EQ(log.find('\r'), std::string::npos) << log;
}

}  // namespace
