/*
 * Drives a PlaceRequestor through its whole life, from Init through queueing, pacing, retry and
 * transaction changes to Close, with no network. Requests go in through Enqueue, simulated time
 * moves by Advance, and the scripted transaction records what is sent and plays back an Answer or
 * a Fail; the fake owner records the cache lookups, resolutions and stores that follow. Registry
 * values, switched-off services and factory flags have to be set before Start when Init is to see
 * them. A reply needs a request in flight, so most tests alternate ExpectNextSendAfter with Answer
 * or Fail and then compare the owner's records.
 */
#include "requests/PlaceRequestor.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "RegistryFile.h"
#include "RequestorFixture.h"
#include "devhost/Allocation.h"
#include "devhost/Values.h"
#include "http/DateHeader.h"
#include "testkit/TestClock.h"

namespace {

// An HTTP status travels as an error code by adding it to the base: 500 becomes 0x801901f4 and 429
// becomes 0x801901ad, the values the log test looks for.
const HRESULT kHttp500 = QX_E_HTTP_STATUS_BASE + 500;
const HRESULT kHttp429 = QX_E_HTTP_STATUS_BASE + 429;

// --- Identity -------------------------------------------------------------

TEST_F(RequestorTest, AnswersItsResponseInterfacesButNotTheCallback) {
  ASSERT_EQ(Start(), QX_S_OK);
  struct Case {
    const char* name;
    QXGUID iid;
    HRESULT wanted;
  };
  // The first three interfaces are answered; the other two must be refused.
  const Case cases[] = {
      {"IUnknown", IUnknown::iid, QX_S_OK},
      {"IQXPlaceResponse", IQXPlaceResponse::iid, QX_S_OK},
      {"IQXPropWatchResponse", IQXPropWatchResponse::iid, QX_S_OK},
      {"IQXCallback", IQXCallback::iid, QX_E_NOINTERFACE},
      {"IQXWherewit", IQXWherewit::iid, QX_E_NOINTERFACE},
  };
  // Pointers to different interfaces of one object may differ in value, so each is compared by the
  // IUnknown it leads back to.
  void* identity = nullptr;
  ASSERT_EQ(Response()->QueryInterface(IUnknown::iid, &identity), QX_S_OK);
  for (const Case& c : cases) {
    // Starts as a non-null value, so a refused query that forgets to clear the pointer is noticed.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(Response()->QueryInterface(c.iid, &out), c.wanted) << c.name;
    if (c.wanted != QX_S_OK) {
      EXPECT_EQ(out, nullptr) << c.name << ": out pointer not cleared";
      continue;
    }
    // Every face leads back to the one identity, and holds a reference.
    void* back = nullptr;
    IUnknown* face = static_cast<IUnknown*>(out);
    // AddRef returns the count after adding, so one less is the count held while this face is out.
    // The Release that follows puts it back.
    const ULONG held = face->AddRef() - 1;
    face->Release();
    ASSERT_EQ(face->QueryInterface(IUnknown::iid, &back), QX_S_OK);
    EXPECT_EQ(back, identity) << c.name;
    static_cast<IUnknown*>(back)->Release();
    // The count was back at its held value, so adding a reference through the object itself must
    // give one more. A face with a count of its own would give another number.
    EXPECT_EQ(requestor_->AddRef(), held + 1) << c.name << ": one count for all faces";
    requestor_->Release();
    EXPECT_EQ(face->Release(), held - 1) << c.name;
  }
  static_cast<IUnknown*>(identity)->Release();
}

// --- Init and its failures ------------------------------------------------

TEST_F(RequestorTest, InitRefusesMissingArgumentsAndASecondInit) {
  ASSERT_EQ(Start(), QX_S_OK);
  // The arguments are the good ones from Start, so only the earlier Init can be the reason for the
  // refusal.
  EXPECT_EQ(requestor_->Init(Context(), &owner_), QX_E_FAIL) << "second Init";
  // Detach hands the test the single reference, which is why the Release at the end must return 0.
  PlaceRequestor* other = PlaceRequestor::Create().Detach();
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->Init(nullptr, &owner_), QX_E_FAIL);
  EXPECT_EQ(other->Init(Context(), nullptr), QX_E_FAIL);
  EXPECT_EQ(other->Release(), 0u);
}

// Makes Init fail in three places, each later than the one before, and checks that the error comes
// back, that a request handed over is not scheduled, and that the count of live host objects
// returns to where it started.
TEST_F(RequestorTest, FailedInitLeavesItUnusableAndHoldsNothing) {
  struct Case {
    const char* what;
    bool noRegistry;
    bool refuseTransaction;
    HRESULT transactionInit;
    HRESULT wanted;
  };
  const Case cases[] = {
      {"no property registry", true, false, QX_S_OK, QX_E_FAIL},
      {"no transaction", false, true, QX_S_OK, QX_E_OUTOFMEMORY},
      {"transaction Init fails", false, false, QX_E_INVALIDARG, QX_E_INVALIDARG},
  };
  Host().Registry().SetString(kServerURLName, kServerURL);
  for (const Case& c : cases) {
    // All three switches are set anew in each round, so a failure arranged by one row is undone
    // for the next: the registry is back when the row without a transaction runs.
    Host().EnableService(devhost::Service::kPropertyRegistry, !c.noRegistry);
    transactions_.refuse = c.refuseTransaction;
    transactions_.initResult = c.transactionInit;
    // Counted before the requestor exists, so whatever a failed Init acquires and does not give
    // back shows up as a difference at the end of the round.
    const long before = devhost::LiveObjects::Total();
    PlaceRequestor* requestor = PlaceRequestor::Create().Detach();
    requestor->SetProtocolFactory(&ScriptedTransactions::Make);
    EXPECT_EQ(requestor->Init(Context(), &owner_), c.wanted) << c.what;
    // Not initialised: a request handed over is destroyed, never dispatched.
    EXPECT_NE(requestor->Enqueue(new PlaceRequest), QX_S_OK) << c.what;
    EXPECT_EQ(PendingDispatches(), 0u) << c.what;
    for (auto& made : transactions_.made) EXPECT_TRUE(made->closed) << c.what;
    // Emptied each round, so the check for closed transactions looks only at those of the current
    // row and the test's references are gone before the objects are counted.
    transactions_.made.clear();
    EXPECT_EQ(requestor->Release(), 0u) << c.what;
    EXPECT_EQ(devhost::LiveObjects::Total(), before) << c.what << ": host objects left";
  }
}

TEST_F(RequestorTest, GivesTheTransactionTheServerURLAndItsSink) {
  ASSERT_EQ(Start(), QX_S_OK);
  // The transaction is already made during Init, before any request is queued.
  ASSERT_EQ(transactions_.made.size(), 1u);
  EXPECT_EQ(Transaction()->serverURL, kServerURL);
  EXPECT_TRUE(Transaction()->initialised);
}

// --- Queue, pacing and order ----------------------------------------------

TEST_F(RequestorTest, WorksTheQueueInOrderOneAtATime) {
  ASSERT_EQ(Start(), QX_S_OK);
  Enqueue(1, 10.0, 20.0);
  Enqueue(2, 11.0, 21.0);
  Enqueue(3, 12.0, 22.0);
  // Only the Enqueue into the idle queue schedules a dispatch; the next two find one pending and
  // just join the queue.
  EXPECT_EQ(PendingDispatches(), 1u) << "later requests schedule nothing more";
  ExpectNextSendAfter(500, "first request");
  EXPECT_EQ(Transaction()->sent[0].latitude, 10.0);
  EXPECT_EQ(Transaction()->sent[0].longitude, 20.0);

  // In flight: nothing else goes out, however long the reply takes.
  Enqueue(4, 13.0, 23.0);
  Advance(3600 * 1000);
  EXPECT_EQ(SentCount(), 1u);

  // Each answer completes the head and sends the next request 500 ms later. The fourth is answered
  // outside the loop because nothing is left to send after it.
  for (int answered = 0; answered < 3; ++answered) {
    ASSERT_TRUE(Transaction()->Answer("Paris", "{\"country\":\"FR\"}"));
    ExpectNextSendAfter(500, "after a service answer");
  }
  ASSERT_TRUE(Transaction()->Answer("Lyon"));
  EXPECT_EQ(PendingDispatches(), 0u) << "the last completion schedules nothing";

  std::vector<double> sentLatitudes;
  for (const SentRequest& s : Transaction()->sent) sentLatitudes.push_back(s.latitude);
  // Sent in the order queued, including request 4, which joined while request 1 was in flight.
  EXPECT_EQ(sentLatitudes, (std::vector<double>{10.0, 11.0, 12.0, 13.0}));
  const std::vector<Outcome> wanted = {{1, "Paris", "{\"country\":\"FR\"}"},
                                       {2, "Paris", "{\"country\":\"FR\"}"},
                                       {3, "Paris", "{\"country\":\"FR\"}"},
                                       {4, "Lyon", ""}};
  // An answer given without attributes is recorded with an empty text, as for request 4.
  EXPECT_EQ(owner_.resolutions, wanted);
  EXPECT_EQ(owner_.stored, wanted) << "every service answer goes to the cache";

  Enqueue(5);
  ExpectNextSendAfter(500, "an Enqueue into the emptied queue");
}

TEST_F(RequestorTest, ChainsCacheHitsWithoutDelayOrNetwork) {
  ASSERT_EQ(Start(), QX_S_OK);
  owner_.cache[2] = {"Berlin", "{\"country\":\"DE\"}"};
  owner_.cache[3] = {"Hamburg", ""};
  Enqueue(1);
  Enqueue(2);
  Enqueue(3);
  Enqueue(4);
  ExpectNextSendAfter(500);
  ASSERT_TRUE(Transaction()->Answer("Paris"));
  // 500 ms later two cache hits complete at once and request 4 goes out.
  ExpectNextSendAfter(500, "cache hits in between");
  // The cache is asked for each request when its turn comes, also for 1 and 4, which miss and go
  // to the network.
  EXPECT_EQ(owner_.lookups, (std::vector<int64_t>{1, 2, 3, 4}));
  const std::vector<Outcome> resolved = {
      {1, "Paris", ""}, {2, "Berlin", "{\"country\":\"DE\"}"}, {3, "Hamburg", ""}};
  EXPECT_EQ(owner_.resolutions, resolved);
  // Of the three resolved places only the first came from the service, so it alone is stored.
  EXPECT_EQ(owner_.stored, (std::vector<Outcome>{{1, "Paris", ""}}))
      << "a cached place is not stored again";
}

TEST_F(RequestorTest, AnOwnerThatClosesItDuringTheStatusUpdateEndsTheCompletion) {
  ASSERT_EQ(Start(), QX_S_OK);
  // Close runs in the middle of the completion: the resolution is already being written, while the
  // cache store and the next dispatch are still to come, and both must then be skipped.
  owner_.duringWriteResolution = [this] { requestor_->Close(); };
  Enqueue(1);
  Enqueue(2);
  ExpectNextSendAfter(500);
  ASSERT_TRUE(Transaction()->Answer("Paris"));
  EXPECT_EQ(owner_.resolutions, (std::vector<Outcome>{{1, "Paris", ""}}));
  EXPECT_TRUE(owner_.stored.empty()) << "a closed requestor has no owner to store for";
  EXPECT_EQ(PendingDispatches(), 0u);
}

TEST_F(RequestorTest, AnOwnerThatLetsGoOfItDuringTheStatusUpdateLeavesTheReplyWhole) {
  ASSERT_EQ(Start(), QX_S_OK);
  Enqueue(1);
  ExpectNextSendAfter(500);
  // Closing drops the transaction's reference on its sink, and the owner's
  // own goes too: the requestor's last reference is the one it keeps for
  // the reply, which still has the cache store to finish.
  Transaction()->holdSinkDuringReply = false;
  owner_.duringWriteResolution = [this] {
    requestor_->Close();
    requestor_->Release();
    // Cleared together with the reference it stood for, so that nothing releases it a second time.
    requestor_ = nullptr;
  };
  ASSERT_TRUE(Transaction()->Answer("Paris"));
  EXPECT_EQ(owner_.resolutions, (std::vector<Outcome>{{1, "Paris", ""}}));
  EXPECT_TRUE(owner_.stored.empty()) << "a closed requestor has no owner to store for";
}

TEST_F(RequestorTest, AnOwnerThatLetsGoOfItDuringTheStatusUpdateOfAFailureLeavesItWhole) {
  ASSERT_EQ(Start(), QX_S_OK);
  Enqueue(1);
  Enqueue(2);
  ExpectNextSendAfter(500);
  // A failure that drops its request marks the file failed; the owner lets
  // go of the requestor in that update, as above, while the failure still
  // has its back-off and the next dispatch to settle.
  Transaction()->holdSinkDuringReply = false;
  owner_.duringWriteResolution = [this] {
    requestor_->Close();
    requestor_->Release();
    requestor_ = nullptr;
  };
  ASSERT_TRUE(Transaction()->Fail(kHttp500, 500));
  EXPECT_EQ(owner_.resolutions, (std::vector<Outcome>{{1, "", ""}}));
  EXPECT_EQ(PendingDispatches(), 0u) << "a closed requestor schedules no dispatch";
  // Ten minutes is the longest step of the ladder, so a dispatch left over from the failure would
  // have fired by now and sent request 2.
  Advance(600000);
  EXPECT_EQ(SentCount(), 1u);
  EXPECT_EQ(owner_.resolutions.size(), 1u) << "the closed queue's request stays unanswered";
}

TEST_F(RequestorTest, AReplyWithoutPlaceMarksTheFileFailedAndKeepsPace) {
  ASSERT_EQ(Start(), QX_S_OK);
  Enqueue(1);
  Enqueue(2);
  ExpectNextSendAfter(500);
  // A reply that carries attributes but no place name. It counts as an answer, so the request is
  // finished and the back-off step is not raised.
  ASSERT_TRUE(Transaction()->Answer(nullptr, "{\"x\":1}"));
  EXPECT_EQ(owner_.resolutions, (std::vector<Outcome>{{1, "", "{\"x\":1}"}}));
  EXPECT_EQ(owner_.stored.size(), 1u) << "the cache store still sees the record";
  ExpectNextSendAfter(500, "no back-off after an answer");
}

// --- Failures and back-off ------------------------------------------------

TEST_F(RequestorTest, DroppingFailuresClimbTheLadderAndAnAnswerResetsIt) {
  ASSERT_EQ(Start(), QX_S_OK);
  // The last rung appears twice to show that failures beyond the end keep waiting 600000 ms.
  const uint64_t ladder[] = {1000, 5000, 10000, 50000, 100000, 200000, 600000, 600000};
  // Ten requests cover the whole run: eight are used up by the failures, number 8 gets the answer
  // and number 9 the failure after the reset.
  for (int i = 0; i < 10; ++i) Enqueue(i);
  ExpectNextSendAfter(500);
  for (size_t step = 0; step < sizeof(ladder) / sizeof(ladder[0]); ++step) {
    ASSERT_TRUE(Transaction()->Fail(kHttp500, 500));
    ExpectNextSendAfter(ladder[step], "failure " + std::to_string(step + 1));
  }
  // Each failure dropped its request and marked its file failed.
  ASSERT_EQ(owner_.resolutions.size(), 8u);
  // An empty place name with empty attributes is how a failed file is recorded.
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(owner_.resolutions[i], (Outcome{static_cast<int64_t>(i), "", ""}));
  }
  EXPECT_TRUE(owner_.stored.empty()) << "failures never reach the cache";

  ASSERT_TRUE(Transaction()->Answer("Paris"));
  ExpectNextSendAfter(500);
  ASSERT_TRUE(Transaction()->Fail(QX_E_FAIL));
  Advance(999);
  EXPECT_EQ(owner_.resolutions.size(), 10u);
  // Request 9 was the last one, so no send can show the delay. The dispatch that is still pending
  // after 999 ms shows it instead: any shorter wait would have run out.
  EXPECT_EQ(PendingDispatches(), 1u) << "the ladder starts again at 1000 ms";
}

TEST_F(RequestorTest, KeptStatusesRetryTheSameRequest) {
  // These three statuses keep the request in the queue, unlike the 500 in the test above, which
  // drops it.
  const HRESULT kept[] = {QX_E_HTTP_UNREACHABLE, QX_E_HTTP_TIMEOUT, QX_E_HTTP_CONNECTION_LOST};
  ASSERT_EQ(Start(), QX_S_OK);
  Enqueue(1, 10.0, 20.0);
  Enqueue(2, 11.0, 21.0);
  ExpectNextSendAfter(500);
  // Steps 0 to 5: 200000 ms is above the ladder; step 6: the ladder's 600000.
  // A request is sent again until its third kept failure in a row, then the
  // other one has its turn.
  const struct {
    uint64_t delayMs;
    double latitude;
  } wanted[] = {{200000, 10.0}, {200000, 10.0}, {200000, 11.0}, {200000, 11.0},
                {200000, 11.0}, {200000, 10.0}, {600000, 10.0}};
  for (size_t i = 0; i < sizeof(wanted) / sizeof(wanted[0]); ++i) {
    // The statuses take turns, so three in a row counts kept failures of any of the three kinds,
    // not repeats of one: unreachable, timeout and connection lost together move request 1 to the
    // tail.
    ASSERT_TRUE(Transaction()->Fail(kept[i % 3]));
    ExpectNextSendAfter(wanted[i].delayMs, "kept failure " + std::to_string(i));
    EXPECT_EQ(Transaction()->sent.back().latitude, wanted[i].latitude) << "kept failure " << i;
  }
  EXPECT_TRUE(owner_.resolutions.empty()) << "a kept request is not marked";
  // The first send and the seven that follow the failures make eight lookups.
  EXPECT_EQ(owner_.lookups.size(), 8u) << "a retry asks the cache again";
}

// A kept status that comes with a 429 is throttling, about the service and
// not the request: however often it comes, it does not count toward moving
// the head to the tail. Only kept failures do, three in a row.
TEST_F(RequestorTest, AThrottledKeptFailureDoesNotCountTowardTheTail) {
  ASSERT_EQ(Start(), QX_S_OK);
  Enqueue(1, 10.0, 20.0);
  Enqueue(2, 11.0, 21.0);
  ExpectNextSendAfter(500);
  for (int i = 1; i <= 4; ++i) {
    // The status alone would count as a kept failure; the 429 passed with it is what makes it
    // throttling.
    ASSERT_TRUE(Transaction()->Fail(QX_E_HTTP_TIMEOUT, 429, "1"));
    // Long enough for any delay on the way, since only the request that goes out matters here. At
    // most one send can happen, because the request is then in flight.
    Advance(600000);
    ASSERT_FALSE(Transaction()->sent.empty());
    EXPECT_EQ(Transaction()->sent.back().latitude, 10.0) << "throttled " << i << " times";
  }
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(Transaction()->Fail(QX_E_HTTP_TIMEOUT));
    Advance(600000);
    // Had the four throttled replies counted, request 2 would already have been sent after one of
    // these failures. The first two resend request 1 and the third moves it.
    EXPECT_EQ(Transaction()->sent.back().latitude, i < 3 ? 10.0 : 11.0)
        << "after " << i << " kept failures";
  }
  EXPECT_TRUE(owner_.resolutions.empty());
}

// One coordinate that always times out must not hold up the files behind
// it: after three kept failures in a row it goes to the tail.
TEST_F(RequestorTest, ARequestKeptThreeTimesInARowMakesWayForTheOthers) {
  ASSERT_EQ(Start(), QX_S_OK);
  Enqueue(1, 10.0, 20.0);
  Enqueue(2, 11.0, 21.0);
  Enqueue(3, 12.0, 22.0);
  ExpectNextSendAfter(500);
  // A throttled answer is about the service, not the request: no count.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(Transaction()->Fail(kHttp429, 429, "1"));
    Advance(600000);
  }
  // The four throttled answers raised the step to 4; the ladder and the
  // kept delay work as before: 200000 at steps 4 and 5, 600000 at 6.
  const struct {
    HRESULT status;
    uint64_t delayMs;
  } kept[] = {{QX_E_HTTP_TIMEOUT, 200000},
              {QX_E_HTTP_CONNECTION_LOST, 200000},
              {QX_E_HTTP_UNREACHABLE, 600000}};
  std::vector<double> sentLatitudes;
  for (const auto& k : kept) {
    ASSERT_TRUE(Transaction()->Fail(k.status));
    ExpectNextSendAfter(k.delayMs, "kept failure");
    sentLatitudes.push_back(Transaction()->sent.back().latitude);
  }
  // The third kept failure puts request 1 behind 2 and 3, so the queue is now 2, 3, 1 and latitude
  // 11.0 goes out.
  EXPECT_EQ(sentLatitudes, (std::vector<double>{10.0, 10.0, 11.0}));
  EXPECT_TRUE(owner_.resolutions.empty()) << "nothing is marked on the way";

  // Request 2 has a count of its own: one kept failure leaves it at the head.
  ASSERT_TRUE(Transaction()->Fail(QX_E_HTTP_TIMEOUT));
  ExpectNextSendAfter(600000);
  EXPECT_EQ(Transaction()->sent.back().latitude, 11.0);
  // The answer removes request 2 and resets the step, so request 3 follows after the normal 500 ms
  // and not after a back-off.
  ASSERT_TRUE(Transaction()->Answer("Lyon"));
  ExpectNextSendAfter(500);
  ASSERT_TRUE(Transaction()->Answer("Nice"));
  ExpectNextSendAfter(500);
  EXPECT_EQ(Transaction()->sent.back().latitude, 10.0) << "the moved request comes round again";
  // Alone in the queue it is retried for ever, with its count started anew.
  for (int i = 0; i < 4; ++i) {
    // Four failures pass the limit of three once. With a single request in the queue, moving it to
    // the tail leaves it at the head.
    ASSERT_TRUE(Transaction()->Fail(QX_E_HTTP_TIMEOUT));
    // The answers reset the ladder, so these failures wait at steps 0 to 3, between 1000 and 50000
    // ms, and the 200000 ms of a kept failure is the longer wait each time.
    ExpectNextSendAfter(200000, "kept failure of the lone request");
  }
  ASSERT_TRUE(Transaction()->Answer("Paris"));
  // The moved request is finished last, and it is resolved rather than marked as failed.
  const std::vector<Outcome> wanted = {{2, "Lyon", ""}, {3, "Nice", ""}, {1, "Paris", ""}};
  EXPECT_EQ(owner_.resolutions, wanted);
}

// One row of the throttling table: the header the service sends, the step reached before it, and
// the wait that must result, which is the longer of the capped Retry-After and the ladder's delay.
struct ThrottleCase {
  const char* retryAfter;  // null: no header
  int failuresBefore;      // kept failures that raise the step first
  uint64_t wantedMs;
};

// GoogleTest finds this by argument type and uses it to print the parameter in messages, where it
// would otherwise print raw bytes. It has to stay in the namespace of ThrottleCase to be found.
void PrintTo(const ThrottleCase& c, std::ostream* os) {
  *os << "Retry-After " << (c.retryAfter ? c.retryAfter : "(none)") << " after " << c.failuresBefore
      << " failures";
}

// Joins the requestor fixture with a parameter, so each row runs with a fresh requestor.
class ThrottleTest : public RequestorTest, public ::testing::WithParamInterface<ThrottleCase> {};

// Raises the step with kept failures, then throttles the request in flight and measures the time
// until it is sent again.
TEST_P(ThrottleTest, WaitsForRetryAfterOrTheLadder) {
  const ThrottleCase& c = GetParam();
  ASSERT_EQ(Start(), QX_S_OK);
  Enqueue(1, 10.0, 20.0);
  ExpectNextSendAfter(500);
  for (int i = 0; i < c.failuresBefore; ++i) {
    ASSERT_TRUE(Transaction()->Fail(QX_E_HTTP_TIMEOUT));
    // Steps 0 to 5 wait 200000 ms after a kept failure, so this is enough to have the request in
    // flight again before the next one.
    Advance(600000);
  }
  const size_t sent = SentCount();
  ASSERT_TRUE(Transaction()->Fail(kHttp429, 429, c.retryAfter));
  // Throttling must not resend at once. Checked before the timed wait, which starts from this
  // count.
  ASSERT_EQ(SentCount(), sent);
  ExpectNextSendAfter(c.wantedMs, c.retryAfter ? c.retryAfter : "no Retry-After");
  EXPECT_EQ(Transaction()->sent.back().latitude, 10.0) << "a throttled request is kept";
  EXPECT_TRUE(owner_.resolutions.empty());
}

// At step 0 the ladder asks for 1000 ms, so "0", a missing header and a date all give 1000, while
// "010" is octal and gives 8000. After six failures the ladder asks for 600000 ms: that beats 30 s
// but loses to 700 s.
INSTANTIATE_TEST_SUITE_P(
    RetryAfter, ThrottleTest,
    ::testing::Values(ThrottleCase{"30", 0, 30000}, ThrottleCase{"0", 0, 1000},
                      ThrottleCase{"010", 0, 8000}, ThrottleCase{"0x1E", 0, 30000},
                      ThrottleCase{nullptr, 0, 1000},
                      ThrottleCase{"Fri, 31 Dec 1999 23:59:59 GMT", 0, 1000},
                      ThrottleCase{"30", 6, 600000}, ThrottleCase{"700", 6, 700000},
                      // Out of range: one hour, not 49.7 days or 704 ms.
                      ThrottleCase{"-1", 0, 3600000}, ThrottleCase{"4294968", 0, 3600000},
                      ThrottleCase{"1099511627776", 6, 3600000}));

TEST_F(RequestorTest, ThrottlingReplacesTheKeptStatusDelay) {
  ASSERT_EQ(Start(), QX_S_OK);
  Enqueue(1);
  ExpectNextSendAfter(500);
  ASSERT_TRUE(Transaction()->Fail(QX_E_HTTP_TIMEOUT, 429, "30"));
  // The timeout alone would wait 200000 ms. With the 429 that floor does not apply, and 30000 ms
  // is still above the 1000 ms of the first rung.
  ExpectNextSendAfter(30000);
}

TEST_F(RequestorTest, AFailureWithTheQueueEmptyChangesNothing) {
  // The log has to be switched on here, since the missing "delaying" line proves something only if
  // the error line before it is written.
  Host().Registry().SetInteger("config.DebugLevel", 1);
  ASSERT_EQ(Start(), QX_S_OK);
  testing::internal::CaptureStdout();
  // Called on the response interface directly, because no request has been sent that the
  // transaction could fail.
  Response()->PlaceFailed(QX_E_HTTP_TIMEOUT, nullptr);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Place Resolution Error 0x80040272\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("delaying"), std::string::npos) << log;
  EXPECT_EQ(PendingDispatches(), 0u);
  // The step did not move: the next failure waits the first rung.
  Enqueue(1);
  ExpectNextSendAfter(500);
  ASSERT_TRUE(Transaction()->Fail(QX_E_FAIL));
  // The failure emptied the queue but left its dispatch pending. A new request joins that wait and
  // does not shorten it to 500 ms, so the full 1000 ms is seen.
  Enqueue(2);
  ExpectNextSendAfter(1000);
}

TEST_F(RequestorTest, AFailureReplacesAPendingDispatch) {
  ASSERT_EQ(Start(), QX_S_OK);
  Enqueue(1);
  Enqueue(2);
  // Stops 100 ms into the 500 ms wait, so the first dispatch is still pending when the failure
  // arrives.
  Advance(100);
  ASSERT_EQ(PendingDispatches(), 1u);
  Response()->PlaceFailed(QX_E_HTTP_UNREACHABLE, nullptr);
  EXPECT_EQ(PendingDispatches(), 1u) << "replaced, not added";
  // Had the old dispatch survived, request 1 would have gone out 400 ms from here.
  ExpectNextSendAfter(200000, "the failure delay instead of the 500 ms dispatch");
}

TEST_F(RequestorTest, AResolvePlaceThatFailsAtOnceIsAFailedRequest) {
  ASSERT_EQ(Start(), QX_S_OK);
  // ResolvePlace itself returns the error, so no reply comes later. The requestor has to treat the
  // return value like a reported failure: mark the file, drop the request and back off.
  Transaction()->resolveResult = QX_E_FAIL;
  Enqueue(1);
  Enqueue(2);
  ExpectNextSendAfter(500);
  EXPECT_EQ(owner_.resolutions, (std::vector<Outcome>{{1, "", ""}}));
  ExpectNextSendAfter(1000, "back-off after the immediate failure");
}

// --- Server URL changes and missing services ---------------------------------

TEST_F(RequestorTest, AServerURLChangeResendsTheHeadThroughANewTransaction) {
  ASSERT_EQ(Start(), QX_S_OK);
  Enqueue(1, 10.0, 20.0);
  Enqueue(2, 11.0, 21.0);
  ExpectNextSendAfter(500);
  // Keeps the replaced transaction alive, so the test can still ask it to answer after the
  // requestor has closed it.
  ComPtr<ScriptedWherewit> old = transactions_.made[0];

  Host().Registry().SetString(kServerURLName, "http://127.0.0.2:9/");
  Advance(0);  // the notification
  ASSERT_EQ(transactions_.made.size(), 2u);
  EXPECT_TRUE(old->closed);
  EXPECT_EQ(Transaction()->serverURL, "http://127.0.0.2:9/");
  ExpectNextSendAfter(500, "resend through the new transaction");
  // Request 1 was in flight and never answered, so it is still the head. It is the first one the
  // new transaction sees, and request 2 keeps its place behind it.
  EXPECT_EQ(Transaction()->sent[0].latitude, 10.0);

  EXPECT_FALSE(old->Answer("Old")) << "the old transaction's reply reaches no one";
  ASSERT_TRUE(Transaction()->Answer("New"));
  EXPECT_EQ(owner_.resolutions, (std::vector<Outcome>{{1, "New", ""}}));
  ExpectNextSendAfter(500);
  EXPECT_EQ(Transaction()->sent[1].latitude, 11.0);
}

TEST_F(RequestorTest, AFailedRefreshKeepsTheQueueUntilATransactionCanBeMade) {
  ASSERT_EQ(Start(), QX_S_OK);
  Enqueue(1, 10.0, 20.0);
  Enqueue(2, 11.0, 21.0);
  ExpectNextSendAfter(500);
  transactions_.refuse = true;
  Host().Registry().SetString(kServerURLName, "http://127.0.0.2:9/");
  Advance(0);
  // The old transaction is closed even though no new one could be made, so a reply from the old
  // server cannot arrive in the meantime.
  EXPECT_TRUE(transactions_.made[0]->closed);
  Advance(500);  // the dispatch finds no transaction and cannot make one
  EXPECT_EQ(transactions_.made.size(), 1u);
  EXPECT_TRUE(owner_.resolutions.empty()) << "nothing dropped";

  transactions_.refuse = false;
  Enqueue(3);  // a new request wakes the waiting queue
  ExpectNextSendAfter(500);
  ASSERT_EQ(transactions_.made.size(), 2u);
  EXPECT_EQ(Transaction()->sent[0].latitude, 10.0) << "order kept";
}

TEST_F(RequestorTest, WithoutAServerURLItWaitsForTheProperty) {
  // The parent exists without the property in it, which gives the requestor something to watch
  // until the URL is added.
  Host().Registry().AddComposite("config.CloudManager");
  ASSERT_EQ(Start(false), QX_S_OK);
  EXPECT_TRUE(transactions_.made.empty());
  Enqueue(1, 10.0, 20.0);
  Advance(5000);
  EXPECT_TRUE(transactions_.made.empty());
  EXPECT_TRUE(owner_.resolutions.empty());

  Host().Registry().SetString(kServerURLName, kServerURL);
  Advance(0);  // PropertyAdded under config.CloudManager
  ASSERT_EQ(transactions_.made.size(), 1u);
  // The added property alone sets the queue going; no further Enqueue is needed.
  ExpectNextSendAfter(500);
  EXPECT_EQ(Transaction()->sent[0].latitude, 10.0);

  // From now on the property itself is watched.
  Host().Registry().SetString(kServerURLName, "http://127.0.0.2:9/");
  Advance(0);
  EXPECT_EQ(transactions_.made.size(), 2u);
}

// What the default factory answers without valid signing settings.
TEST_F(RequestorTest, AFactoryWithNoTransactionForNowHoldsTheQueue) {
  // Unlike refuse, which makes Init fail with out of memory, this lets Init succeed and leaves the
  // requestor without a transaction.
  transactions_.holdOff = true;
  ASSERT_EQ(Start(), QX_S_OK) << "Init succeeds without a transaction";
  owner_.cache[1] = {"Berlin", ""};
  Enqueue(1, 10.0, 20.0);
  Enqueue(2, 11.0, 21.0);
  Enqueue(3, 12.0, 22.0);
  Advance(3600 * 1000);
  EXPECT_TRUE(transactions_.made.empty());
  // Request 1 needs no transaction and is completed from the cache. Request 2 misses and stops the
  // queue, even after an hour.
  EXPECT_EQ(owner_.resolutions, (std::vector<Outcome>{{1, "Berlin", ""}}))
      << "a cache hit completes; nothing else is marked";
  EXPECT_EQ(PendingDispatches(), 0u) << "no dispatch spins while it waits";

  transactions_.holdOff = false;
  Enqueue(4);  // a new request wakes the waiting queue
  ExpectNextSendAfter(500);
  ASSERT_EQ(transactions_.made.size(), 1u);
  // Request 1 is already done, so the first request sent is number 2, ahead of 3 and of 4, which
  // woke the queue.
  EXPECT_EQ(Transaction()->sent[0].latitude, 11.0) << "order kept";
}

TEST_F(RequestorTest, WithoutAParentToWatchTheNextDispatchReadsTheURL) {
  ASSERT_EQ(Start(false), QX_S_OK);
  Enqueue(1, 10.0, 20.0);
  Advance(500);
  EXPECT_TRUE(transactions_.made.empty());
  Host().Registry().SetString(kServerURLName, kServerURL);
  // Would deliver a notification if one were registered. With no parent to watch there is none, so
  // it takes the next Enqueue to start a dispatch that reads the URL.
  Advance(0);
  Enqueue(2, 11.0, 21.0);
  ExpectNextSendAfter(500);
  EXPECT_EQ(Transaction()->sent[0].latitude, 10.0);
}

TEST_F(RequestorTest, WithoutASchedulerRequestsWaitAndAreDestroyedAtClose) {
  // With both schedulers off nothing can fire later. Start still succeeds and the requests stay
  // queued until Close, which drops them without marking their files.
  Host().EnableService(devhost::Service::kCallbackScheduler, false);
  Host().EnableService(devhost::Service::kEventScheduler, false);
  ASSERT_EQ(Start(), QX_S_OK);
  Enqueue(1);
  Enqueue(2);
  Advance(10000);
  EXPECT_EQ(SentCount(), 0u);
  EXPECT_EQ(requestor_->Close(), QX_S_OK);
  EXPECT_TRUE(owner_.resolutions.empty());
}

// --- Close ----------------------------------------------------------------

TEST_F(RequestorTest, CloseDropsQueuedRequestsAndEveryHostObject) {
  // Taken before Start, so it also covers what Init acquires. The final comparison therefore
  // checks everything the requestor held during its life.
  const long before = devhost::LiveObjects::Total();
  ASSERT_EQ(Start(), QX_S_OK);
  Enqueue(1);
  Enqueue(2);
  Enqueue(3);
  ExpectNextSendAfter(500);
  // Held separately while the factory's list is emptied, so the transaction can be questioned
  // after Close and then let go before the objects are counted.
  ComPtr<ScriptedWherewit> transaction = transactions_.made[0];
  transactions_.made.clear();

  EXPECT_EQ(requestor_->Close(), QX_S_OK);
  EXPECT_TRUE(transaction->closed);
  EXPECT_FALSE(transaction->Answer("Paris")) << "no reply after Close";
  EXPECT_TRUE(owner_.resolutions.empty()) << "dropped files keep their status";
  EXPECT_EQ(PendingDispatches(), 0u);
  // Close is final: a later request is refused, not queued for a restart.
  EXPECT_EQ(requestor_->Enqueue(new PlaceRequest), QX_E_FAIL);
  EXPECT_EQ(requestor_->Close(), QX_S_OK) << "a second Close is harmless";
  EXPECT_EQ(requestor_->Release(), 0u);
  requestor_ = nullptr;
  transaction = nullptr;
  EXPECT_EQ(devhost::LiveObjects::Total(), before) << "host objects left";
}

TEST_F(RequestorTest, TheLastReleaseClosesAPendingDispatch) {
  ASSERT_EQ(Start(), QX_S_OK);
  Enqueue(1);
  ASSERT_EQ(PendingDispatches(), 1u);
  // The scheduler's entry holds its own reference; Close cancels it.
  requestor_->Close();
  EXPECT_EQ(PendingDispatches(), 0u);
  // The count reaches 0 only because Close came first. While a dispatch is pending, the
  // scheduler's reference would keep the object alive past this Release.
  EXPECT_EQ(requestor_->Release(), 0u);
  requestor_ = nullptr;
}

// --- Request headers and the server time offset ----------------------------

constexpr int64_t kNow = 1700000000;
using testkit::TestClock;

TEST_F(RequestorTest, SendsTheClientVersionAndTheServerTimeOffset) {
  // The clock is fixed before Start, so each offset is the difference of two known times.
  TestClock::seconds = kNow;
  DateStamp::SetClock(&TestClock::Now);
  ASSERT_EQ(Start(), QX_S_OK);
  for (int i = 0; i < 4; ++i) Enqueue(i);
  ExpectNextSendAfter(500);
  ASSERT_TRUE(Transaction()->sent[0].hadHeaders);
  EXPECT_EQ(Transaction()->sent[0].clientVersion, "vnt2/20.0.1.306");
  EXPECT_TRUE(Transaction()->sent[0].hadOffset);
  EXPECT_EQ(Transaction()->sent[0].serviceTimeOffset, 0u) << "before any reply";

  // The server's clock is 30 s behind.
  ASSERT_TRUE(Transaction()->Answer("Paris", nullptr, DateStamp(kNow - 30).Format()));
  // The offset is the server's time minus the local one: (kNow - 30) - kNow = -30.
  EXPECT_EQ(requestor_->ServerTimeOffset(), -30);
  ExpectNextSendAfter(500);
  // The header field is an unsigned 32-bit number, so -30 goes out as 4294967296 - 30 =
  // 4294967266.
  EXPECT_EQ(Transaction()->sent[1].serviceTimeOffset, 4294967266u);

  // A "Date" that does not parse keeps the offset.
  ASSERT_TRUE(Transaction()->Answer("Paris", nullptr, "not a date"));
  EXPECT_EQ(requestor_->ServerTimeOffset(), -30);
  ExpectNextSendAfter(500);

  // A failed exchange with a "Date" updates it too; a reply 5 s in transit
  // counts those seconds.
  ComPtr<devhost::Values> headers = devhost::Values::Create();
  headers->SetStringValue("Date", DateStamp(kNow + 120).Format());
  TestClock::seconds += 5;
  Response()->ResponseHeaders(headers.Get());
  // The reply's date is kNow + 120 and the local clock has reached kNow + 5, which leaves 115. The
  // later call without headers must not reset it to 0.
  EXPECT_EQ(requestor_->ServerTimeOffset(), 115);
  Response()->ResponseHeaders(nullptr);
  EXPECT_EQ(requestor_->ServerTimeOffset(), 115);
}

TEST_F(RequestorTest, DateHeaderFollowsTheOffset) {
  TestClock::seconds = kNow;
  DateStamp::SetClock(&TestClock::Now);
  struct Case {
    bool withOffset;
    uint32_t offset;
    int64_t wantedSeconds;
  };
  // The offset is read back as a signed number, so 4294967266 means 30 s earlier and 3600 an hour
  // later. Without the field the date is the local time.
  const Case cases[] = {
      {false, 0, kNow},
      {true, 0, kNow},
      {true, 4294967266u, kNow - 30},
      {true, 3600, kNow + 3600},
  };
  for (const Case& c : cases) {
    ComPtr<devhost::Values> bag = devhost::Values::Create();
    if (c.withOffset) bag->SetIntegerValue("ServiceTimeOffset", c.offset);
    ComPtr<IQXObjectFactory> factory;
    ASSERT_EQ(QXQuery(Context(), factory), QX_S_OK);
    SetDateHeader(bag.Get(), factory.Get());
    std::string date;
    ASSERT_TRUE(bag->GetStringValue("Date", &date)) << c.offset;
    EXPECT_EQ(date, DateStamp(static_cast<int32_t>(c.wantedSeconds)).Format()) << c.offset;
  }
}

// --- Locale -----------------------------------------------------------------

TEST_F(RequestorTest, ReadsLangIDUntilItIsSetAndThenKeepsIt) {
  // Starts with an empty language, so the first request is sent without a locale and the value is
  // not yet settled.
  RegistryFile registry(PreferencesExport(""));
  ASSERT_EQ(Start(), QX_S_OK);
  for (int i = 0; i < 3; ++i) Enqueue(i);
  ExpectNextSendAfter(500);
  EXPECT_EQ(Transaction()->sent[0].locale, "") << "no locale while it is empty";

  // Changed while the requestor is running. As the value was empty so far, it is read again for
  // the next request and found.
  registry.Write(PreferencesExport("fr-FR"));
  ASSERT_TRUE(Transaction()->Answer("Paris"));
  ExpectNextSendAfter(500);
  EXPECT_EQ(Transaction()->sent[1].locale, "fr-FR");

  registry.Write(PreferencesExport("de-DE"));
  ASSERT_TRUE(Transaction()->Answer("Paris"));
  ExpectNextSendAfter(500);
  EXPECT_EQ(Transaction()->sent[2].locale, "fr-FR") << "read once it is non-empty";
}

// --- Log lines --------------------------------------------------------------

TEST_F(RequestorTest, WritesItsLogLinesOnlyWithADebugLevel) {
  struct Case {
    const char* level;  // "config.DebugLevel" as text; null: not set
    bool wantedLines;
  };
  // The level is given as text; a decimal or hexadecimal number other than 0 turns the lines on,
  // while "0" works like no setting.
  const Case cases[] = {{nullptr, false}, {"0", false}, {"10", true}, {"0x1", true}};
  for (const Case& c : cases) {
    // Runs the fixture's own teardown and setup, so each level starts with a new host and
    // requestor, and the level is set before Start.
    TearDown();
    SetUp();
    if (c.level) Host().Registry().SetString("config.DebugLevel", c.level);
    ASSERT_EQ(Start(), QX_S_OK);
    owner_.cache[3] = {"Lyon", ""};
    testing::internal::CaptureStdout();
    Enqueue(1, 10.5, 20.25);
    Enqueue(2, 11.5, 21.25);
    Enqueue(3, 12.5, 22.25);
    // Request 1 goes out and is answered, then request 2 is sent. The 429 waits 30000 ms because
    // that exceeds the first rung, and raises the step, so the 500 after it waits 5000 ms. That
    // failure drops request 2, and request 3 is then found in the cache.
    Advance(500);
    Transaction()->Answer("Paris");
    Advance(500);
    Transaction()->Fail(kHttp429, 429, "30");
    Advance(30000);
    Transaction()->Fail(kHttp500, 500);
    Advance(5000);
    const std::string log = testing::internal::GetCapturedStdout();
    const char* const lines[] = {
        "Enquing Place Resolve request (lat=10.500000 long=20.250000)\n",
        "Sending Place Resolve request for asset 1 at 10.500000, 20.250000\n",
        "Resolved Place Name \"Paris\"\n",
        "Place Resolution Error 0x801901ad\n",
        "Place Resolution Throttling error 429 with Retry-Delay 30000 ms\n",
        "Place Resolution Error, delaying next request for  30000 ms\n",
        "Place Resolution Error 0x801901f4\n",
        "Place Resolution Error, delaying next request for  5000 ms\n",
        "Found Cached Place for (lat=12.500000 long=22.250000)\n",
    };
    // Each text includes its line end, so a line with something added after it does not match.
    // Without a level, none of them may appear.
    for (const char* line : lines) {
      EXPECT_EQ(log.find(line) != std::string::npos, c.wantedLines)
          << "level " << (c.level ? c.level : "none") << ": " << line << "in:\n"
          << log;
    }
    if (c.wantedLines) {
      // The nine characters compared are the prefix at the very start of the output.
      EXPECT_EQ(log.compare(0, 9, "wherewit:"), 0) << log;
    } else {
      EXPECT_EQ(log, "");
    }
  }
}

}  // namespace

namespace {

// --- Memory running out -------------------------------------------------------

TEST_F(RequestorTest, AnEnqueueWithoutMemoryForTheQueueDestroysTheRequest) {
  // Without the replaced allocation operators no failure can be injected, so the test is skipped
  // rather than passed without checking anything.
  if (!devhost::alloc::Available()) GTEST_SKIP() << "no counting allocation operators";
  ASSERT_TRUE(
      devhost::alloc::RegisterPluginModule(reinterpret_cast<const void*>(&PlaceRequestor::Create)));
  ASSERT_EQ(Start(), QX_S_OK);
  Enqueue(1);
  // Allocated before the counters are read and the failure is armed, so the first allocation to
  // fail is the queue node and not the request itself.
  PlaceRequest* request = new PlaceRequest;
  const devhost::alloc::Stats before = devhost::alloc::PluginStats();
  devhost::alloc::FailPluginAllocation(1);  // the queue node
  const HRESULT hr = requestor_->Enqueue(request);
  // Disarmed right after the call, before the checks can allocate anything.
  devhost::alloc::ClearPluginAllocationFailure();
  EXPECT_EQ(hr, QX_E_OUTOFMEMORY);
  const devhost::alloc::Stats after = devhost::alloc::PluginStats();
  EXPECT_EQ(after.injectedFailures, before.injectedFailures + 1);
  // The request was alive in the first count. One block fewer afterwards means that Enqueue freed
  // it, although it returned an error, so the caller must not delete it again.
  EXPECT_EQ(after.liveBlocks + 1, before.liveBlocks) << "the request was destroyed";
  devhost::alloc::UnregisterPluginModule(reinterpret_cast<const void*>(&PlaceRequestor::Create));
  // The queue goes on with what it had.
  ExpectNextSendAfter(500);
  EXPECT_EQ(Transaction()->sent.size(), 1u);
}

TEST_F(RequestorTest, WithoutMemoryToMoveItAKeptRequestStaysAtTheHead) {
  if (!devhost::alloc::Available()) GTEST_SKIP() << "no counting allocation operators";
  ASSERT_TRUE(
      devhost::alloc::RegisterPluginModule(reinterpret_cast<const void*>(&PlaceRequestor::Create)));
  ASSERT_EQ(Start(), QX_S_OK);
  Enqueue(1, 10.0, 20.0);
  Enqueue(2, 11.0, 21.0);
  ExpectNextSendAfter(500);
  // Two kept failures bring request 1 just below the limit, so the next one is the first that
  // tries to move it to the tail.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(Transaction()->Fail(QX_E_HTTP_TIMEOUT));
    ExpectNextSendAfter(200000);
  }
  const devhost::alloc::Stats before = devhost::alloc::PluginStats();
  devhost::alloc::FailPluginAllocation(1);  // the new tail node
  ASSERT_TRUE(Transaction()->Fail(QX_E_HTTP_TIMEOUT));
  devhost::alloc::ClearPluginAllocationFailure();
  EXPECT_EQ(devhost::alloc::PluginStats().injectedFailures, before.injectedFailures + 1);
  devhost::alloc::UnregisterPluginModule(reinterpret_cast<const void*>(&PlaceRequestor::Create));
  // The back-off is not affected by the failed move: at this third step the ladder asks for 10000
  // ms, so the kept delay of 200000 ms applies.
  ExpectNextSendAfter(200000);
  EXPECT_EQ(Transaction()->sent.back().latitude, 10.0) << "not lost, not moved";
  ASSERT_TRUE(Transaction()->Answer("Paris"));
  ExpectNextSendAfter(500);
  // Request 2 is still behind the head and goes out once request 1 has been answered, so the
  // failed move neither lost nor doubled an entry.
  EXPECT_EQ(Transaction()->sent.back().latitude, 11.0);
  EXPECT_EQ(owner_.resolutions, (std::vector<Outcome>{{1, "Paris", ""}}));
}

}  // namespace
