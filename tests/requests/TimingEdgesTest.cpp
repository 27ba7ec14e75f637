// Edges of the requestor's timing: a server URL change that arrives while a
// long back-off is pending, the ladder after an answer, and the "Date"
// header when the server's time no longer fits 32-bit signed seconds.
#include <gtest/gtest.h>

#include <string>

#include "RequestorFixture.h"
#include "devhost/Values.h"
#include "http/DateHeader.h"
#include "testkit/TestClock.h"

namespace {

TEST_F(RequestorTest, ServerURLChangeDoesNotCutABackoffShort) {
  ASSERT_EQ(Start(), QX_S_OK);
  Enqueue(1, 10.0, 20.0);
  ExpectNextSendAfter(500);
  // A kept failure: the same head waits 200 s.
  ASSERT_TRUE(Transaction()->Fail(QX_E_HTTP_UNREACHABLE));
  Advance(1000);
  Host().Registry().SetString(kServerURLName, "http://127.0.0.2:9/");
  Advance(0);  // the notification: a new transaction, the back-off still pending
  ASSERT_EQ(transactions_.made.size(), 2u);
  EXPECT_EQ(PendingDispatches(), 1u);
  ExpectNextSendAfter(200000 - 1000, "the head after the back-off, through the new server");
  EXPECT_EQ(Transaction()->serverURL, "http://127.0.0.2:9/");
  EXPECT_EQ(Transaction()->sent.back().latitude, 10.0);
}

TEST_F(RequestorTest, AnAnswerStartsTheLadderAgain) {
  const HRESULT kHttp500 = QX_E_HTTP_STATUS_BASE + 500;
  ASSERT_EQ(Start(), QX_S_OK);
  for (int i = 0; i < 6; ++i) Enqueue(i);
  ExpectNextSendAfter(500);
  const uint64_t rungs[] = {1000, 5000, 10000};
  for (uint64_t rung : rungs) {
    ASSERT_TRUE(Transaction()->Fail(kHttp500, 500));
    ExpectNextSendAfter(rung, "climbing");
  }
  ASSERT_TRUE(Transaction()->Answer("Paris"));
  ExpectNextSendAfter(500);
  ASSERT_TRUE(Transaction()->Fail(kHttp500, 500));
  ExpectNextSendAfter(1000, "the first rung after the answer");
}

// 2^31 - 1 seconds is 2038-01-19 03:14:07 UTC, a Tuesday; one second more
// no longer fits and is written as an empty "Date".
TEST_F(RequestorTest, DateHeaderAtTheEndOf32BitTime) {
  struct Case {
    int64_t now;
    uint32_t offset;
    const char* wanted;
  };
  const Case cases[] = {
      {2147483647 - 10, 10, "Tue, 19 Jan 2038 03:14:07 GMT"},     {2147483647 - 10, 11, ""},
      {2147483647, 0, "Tue, 19 Jan 2038 03:14:07 GMT"},           {2147483647, 1, ""},
      {2147483647, 4294967295u, "Tue, 19 Jan 2038 03:14:06 GMT"},  // an offset of -1
  };
  DateStamp::SetClock(&testkit::TestClock::Now);
  ComPtr<IQXObjectFactory> factory;
  ASSERT_EQ(QXQuery(Context(), factory), QX_S_OK);
  for (const Case& c : cases) {
    testkit::TestClock::seconds = c.now;
    ComPtr<devhost::Values> bag = devhost::Values::Create();
    bag->SetIntegerValue("ServiceTimeOffset", c.offset);
    SetDateHeader(bag.Get(), factory.Get());
    std::string date = "unset";
    EXPECT_TRUE(bag->GetStringValue("Date", &date)) << c.now << " + " << c.offset;
    EXPECT_EQ(date, c.wanted) << c.now << " + " << c.offset;
  }
}

}  // namespace
