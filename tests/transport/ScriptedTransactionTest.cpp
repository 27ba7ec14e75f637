// The cloud and places transactions over the scripted file system: chunked
// reading, reuse of the HTTP object, the reports to the sink and to the
// host's cloud error sink, Close.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TransportFixture.h"
#include "cloud/QXCloudProtocol.h"
#include "cloud/QXWherewitProtocol.h"
#include "devhost/scripted/ScriptedFileSystem.h"
#include "devhost/testing/DecimalCommaLocale.h"

namespace transport_test {
namespace {

using devhost::ScriptedFileSystem;
using devhost::ScriptedReply;

constexpr uint32_t MiB = 1024 * 1024;

// The base transaction on its own, with a larger reply limit so that the
// chunk arithmetic can be seen on replies above the places limit.
class ChunkProbe final : public ComImpl<ChunkProbe, QXCloudProtocol> {
 public:
  int completes = 0;
  int errors = 0;
  HRESULT lastError = 0;
  size_t textLengthAtComplete = 0;

  HRESULT Start(IUnknown* context, uint64_t limit) {
    HRESULT hr = Init(context, "http://chunks.test/", 0);
    if (QX_FAILED(hr)) return hr;
    replyLimit_ = limit;
    Reset();
    requestURL_ = "http://chunks.test/body";
    return SendRequest();
  }

 protected:
  void OnReplyComplete() override {
    ++completes;
    textLengthAtComplete = static_cast<size_t>(replyText_.Length());
  }
  void ReportError() override {
    ++errors;
    lastError = status_;
  }

 private:
  friend ComImpl;
  ~ChunkProbe() = default;
};

class ScriptedTransaction : public TransportFixture {
 protected:
  void SetUp() override {
    TransportFixture::SetUp();
    fs_ = ScriptedFileSystem::Register(Context());
  }
  void TearDown() override {
    TransportFixture::TearDown();
    fs_.reset();
  }
  void Run() { Loop().RunUntilIdle(); }
  // Runs the loop for a bounded number of passes, so that an exchange that
  // never ends (reading again and again at 0 ms) fails the test instead of
  // hanging it. False when the loop was still busy.
  bool RunBounded(int passes = 400) {
    for (int i = 0; i < passes; ++i) {
      if (Loop().Idle()) return true;
      Loop().RunOnce(0);
    }
    return Loop().Idle();
  }

  static ScriptedReply Json(const std::string& body) {
    ScriptedReply reply;
    reply.headers = {{"Content-Type", "application/json"},
                     {"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}};
    reply.body = body;
    return reply;
  }

  std::shared_ptr<ScriptedFileSystem> fs_;
};

struct ChunkCase {
  const char* name;
  std::string body;
  int64_t announced;  // -1: the body's size; 0: no length
  int64_t failReadAt;
  std::vector<uint32_t> wantedReads;
  int wantedCompletes;
  uint64_t wantedBytes;
  size_t wantedTextLength;
  std::vector<uint32_t> chunks = {};  // what each read delivers at most
  uint64_t zeroTail = 0;              // zero bytes lent after the body
};

TEST_F(ScriptedTransaction, ChunkArithmetic) {
  const std::string five(5 * MiB, 'x');
  const std::string four(4 * MiB, 'y');
  const std::string withZero("ab\0cd", 5);
  // A zero byte in the first of two chunks: the second must not be joined
  // to the text before the zero byte.
  std::string zeroThenMore = std::string("ab\0", 3) + std::string(2 * MiB - 3, 'z') + "cd";
  const ChunkCase cases[] = {
      {"announced 5 MiB: 2 + 2 + 1",
       five,
       -1,
       -1,
       {2 * MiB, 2 * MiB, 1 * MiB},
       1,
       5 * MiB,
       5 * MiB},
      {"no length: ends with the empty chunk after the last bytes",
       five,
       0,
       -1,
       {2 * MiB, 2 * MiB, 2 * MiB, 2 * MiB},
       1,
       5 * MiB,
       5 * MiB},
      {"no length, streamed 40 bytes at a time: short chunks do not end it",
       std::string(100, 's'),
       0,
       -1,
       {2 * MiB, 2 * MiB, 2 * MiB, 2 * MiB},
       1,
       100,
       100,
       {40, 40, 40}},
      {"no length, exact multiple: one more empty read",
       four,
       0,
       -1,
       {2 * MiB, 2 * MiB, 2 * MiB},
       1,
       4 * MiB,
       4 * MiB},
      {"small announced reply: one read of its size", "{}", -1, -1, {2}, 1, 2, 2},
      {"zero byte inside a chunk: counted, text stops", withZero, -1, -1, {5}, 1, 5, 2},
      {"zero byte in the first chunk: later chunks add no text",
       zeroThenMore,
       -1,
       -1,
       {2 * MiB, 2},
       1,
       2 * MiB + 2,
       2},
      {"read failure: no completion", five, -1, 2 * MiB, {2 * MiB, 2 * MiB}, 0, 2 * MiB, 2 * MiB},
      // A zero tail is read as the body's own bytes would be.
      {"zero tail, announced 5 MiB: 2 + 2 + 1, text up to the zeros",
       "ab",
       -1,
       -1,
       {2 * MiB, 2 * MiB, 1 * MiB},
       1,
       5 * MiB,
       2,
       {},
       5 * MiB - 2},
      {"zero tail after a body longer than a chunk, no length",
       std::string(2 * MiB + 3, 'z'),
       0,
       -1,
       {2 * MiB, 2 * MiB, 2 * MiB, 2 * MiB},
       1,
       5 * MiB,
       2 * MiB + 3,
       {},
       3 * MiB - 3},
  };
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs_->reads.clear();
    ScriptedReply reply;
    reply.body = c.body;
    reply.announcedLength = c.announced;
    reply.failReadAt = c.failReadAt;
    reply.chunkSizes = c.chunks;
    reply.zeroTail = c.zeroTail;
    fs_->Queue(reply);

    ComPtr<ChunkProbe> probe = ComPtr<ChunkProbe>::Adopt(new ChunkProbe());
    ASSERT_EQ(QX_S_OK, probe->Start(Context(), 16ull * MiB));
    Run();
    EXPECT_EQ(c.wantedReads, fs_->reads);
    EXPECT_EQ(c.wantedCompletes, probe->completes);
    EXPECT_EQ(c.wantedCompletes ? 0 : 1, probe->errors);
    EXPECT_EQ(c.wantedBytes, probe->BytesReceived());
    EXPECT_EQ(c.wantedTextLength, static_cast<size_t>(probe->ReplyText().Length()));
    EXPECT_EQ(0, fs_->chunksKept);  // chunks are read, never kept
    probe->Close();
  }
}

TEST_F(ScriptedTransaction, ResolvedReplyReachesTheSink) {
  MakeProtocol();
  GiveClientHeaders();
  fs_->Queue(Json(R"({"place":"Seattle","place_data":{"n":2,"x":45.5},"other":[1,2]})"));
  ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(47.5, -122.25, nullptr));
  Run();

  EXPECT_EQ("headers,resolved", sink_->Kinds());
  ASSERT_EQ(2u, sink_->events.size());
  EXPECT_EQ(200u, sink_->events[0].statusCode);
  EXPECT_EQ("Seattle", sink_->events[1].place);
  EXPECT_EQ(R"({"n":2,"x":45.500000})", sink_->events[1].placeData);

  ASSERT_EQ(1u, fs_->requests.size());
  const devhost::ScriptedRequest& request = fs_->requests[0];
  EXPECT_EQ(std::string(kServer) +
                "v1/system/places?lat=47.500000000000&long=-122.250000000000&place_data=true",
            request.url);
  ASSERT_NE(nullptr, request.Header("X-ZTC-CLIENT-VERSION"));
  EXPECT_EQ("vnt2/20.0.1.306", *request.Header("X-ZTC-CLIENT-VERSION"));
  ASSERT_NE(nullptr, request.Header("Date"));
  EXPECT_NE(std::string::npos, request.Header("Date")->find(" GMT"));
  ASSERT_NE(nullptr, request.Header("X-ZTC-AUTHORIZATION"));
  EXPECT_EQ(0u, request.Header("X-ZTC-AUTHORIZATION")->rfind("vnt2:", 0));
  EXPECT_EQ(49u, request.Header("X-ZTC-AUTHORIZATION")->size());
  EXPECT_EQ(nullptr, request.Header("Content-length"));  // GET: no body
  EXPECT_TRUE(fs_->hints.empty());                       // GET: no method hint
  EXPECT_EQ(0, fs_->timeouts);                           // timeout 0: none set
}

// A host that hands over the reply's bytes as they arrive, 40 at a time,
// without announcing a length: the place comes through whole.
TEST_F(ScriptedTransaction, ReplyStreamedWithoutALengthResolves) {
  MakeProtocol();
  GiveClientHeaders();
  ScriptedReply reply = Json(R"({"place":"Trondheim, Norway","place_data":{"country":"NO"}})");
  reply.announcedLength = 0;
  reply.chunkSizes.assign(reply.body.size() / 40 + 1, 40);
  fs_->Queue(reply);
  ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(63.43, 10.39, nullptr));
  Run();

  EXPECT_EQ("headers,resolved", sink_->Kinds());
  ASSERT_EQ(2u, sink_->events.size());
  EXPECT_EQ("Trondheim, Norway", sink_->events[1].place);
  EXPECT_EQ(R"({"country":"NO"})", sink_->events[1].placeData);
}

// A host that hands over a reply without a length in short chunks and
// never sends the empty one (a server streaming without end) is stopped by
// the reply limit: the exchange ends as too large, after no more than the
// limit's worth of chunks.
TEST_F(ScriptedTransaction, AnEndlessStreamWithoutALengthStopsAtTheLimit) {
  MakeProtocol();
  constexpr uint32_t kPiece = 64 * 1024;
  // Chunks that make up the limit; the stream offers twice as many.
  constexpr size_t kPiecesInTheLimit = kCloudMaxReplySize / kPiece;
  ScriptedReply reply = Json("{");
  reply.announcedLength = 0;
  reply.zeroTail = 2 * kCloudMaxReplySize;
  reply.chunkSizes.assign(2 * kPiecesInTheLimit, kPiece);
  fs_->Queue(reply);
  ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(10, 20, nullptr));
  EXPECT_TRUE(RunBounded(static_cast<int>(2 * kPiecesInTheLimit)))
      << "the exchange never ended; reads: " << fs_->reads.size();

  EXPECT_EQ("headers,failed", sink_->Kinds());
  ASSERT_TRUE(sink_->Last());
  EXPECT_EQ(QX_E_REPLY_TOO_LARGE, sink_->Last()->status);
  EXPECT_LE(fs_->reads.size(), kPiecesInTheLimit + 1);
}

// A host that called setlocale(LC_ALL, "") under a decimal-comma locale
// still gets the query and the compact JSON of the "C" locale: the numbers
// of the wire and of the stored place data never follow the process locale.
TEST_F(ScriptedTransaction, NumbersIgnoreTheProcessLocale) {
  devhost::testing::DecimalCommaLocale german;
  REQUIRE_DECIMAL_COMMA_LOCALE(german);
  MakeProtocol();
  fs_->Queue(Json(
      R"({"place":"Seattle","place_data":{"n":2,"x":45.5,"tiny":-1.5e-7,"big":12345678901}})"));
  ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(47.5, -122.25, nullptr));
  Run();
  ASSERT_EQ(1u, fs_->requests.size());
  EXPECT_EQ(std::string(kServer) +
                "v1/system/places?lat=47.500000000000&long=-122.250000000000&place_data=true",
            fs_->requests[0].url);
  EXPECT_EQ("headers,resolved", sink_->Kinds());
  ASSERT_NE(nullptr, sink_->Last());
  EXPECT_EQ(R"({"n":2,"x":45.500000,"tiny":-1.500000e-07,"big":12345678901})",
            sink_->Last()->placeData);
}

TEST_F(ScriptedTransaction, LocaleIsEscapedAndServerURLJoinedAsIs) {
  MakeProtocol("http://no-slash.test");
  fs_->Queue(Json("{}"));
  ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(1, 2, "fr FR&x=1"));
  Run();
  ASSERT_EQ(1u, fs_->requests.size());
  EXPECT_EQ(
      "http://no-slash.testv1/system/places?lat=1.000000000000&long=2.000000000000"
      "&place_data=true&locale=fr%20FR%26x%3D1",
      fs_->requests[0].url);
}

struct OutcomeCase {
  const char* name;
  ScriptedReply reply;
  std::string wantedKinds;
  HRESULT wantedStatus;  // of PlaceFailed
  bool wantedProperties;
};

// A code no scripted step produces by itself, for the refusals.
constexpr HRESULT kRefused = static_cast<HRESULT>(0x80070015u);  // ERROR_NOT_READY

TEST_F(ScriptedTransaction, FailureOutcomes) {
  ScriptedReply notJson = Json("<html>busy</html>");
  ScriptedReply readFails = Json(std::string(100, ' '));
  readFails.failReadAt = 0;
  ScriptedReply tooLarge = Json(std::string(kCloudMaxReplySize + 1, ' '));
  ScriptedReply tooLargeNoLength = Json(std::string(kCloudMaxReplySize + 1, ' '));
  tooLargeNoLength.announcedLength = 0;
  ScriptedReply unreachable;
  unreachable.openFailure = QX_E_HTTP_UNREACHABLE;
  ScriptedReply jsonArray = Json("[1,2]");  // parses: reaches the requestor as a map
  // The file object ends the body early with empty successful chunks.
  ScriptedReply shortBody = Json(R"({"place":"Short")");
  shortBody.announcedLength = 100;
  // More than announced, then an empty chunk.
  ScriptedReply longBody = Json(R"({"place":"Longer than announced"})");
  longBody.announcedLength = 10;
  longBody.ignoreReadCount = true;
  ScriptedReply shortBodyAfterAChunk = Json(std::string(2 * MiB + 10, ' '));
  shortBodyAfterAChunk.announcedLength = 3 * MiB;
  // A zero byte in the first chunk; the second chunk would complete a JSON
  // text that names the wrong place.
  const std::string head = R"({"place":"Spliced)";
  ScriptedReply spliced =
      Json(head + '\0' + std::string(2 * MiB - head.size() - 1, ' ') + R"(Tail"})");
  ScriptedReply statRefused = Json(R"({"place":"Never"})");
  statRefused.statRefusal = kRefused;
  ScriptedReply statRefusedButCompleted = statRefused;
  statRefusedButCompleted.completeRefused = true;
  ScriptedReply firstReadRefused = Json(R"({"place":"Never"})");
  firstReadRefused.refuseReadAt = 0;
  firstReadRefused.readRefusal = kRefused;
  ScriptedReply laterReadRefused =
      Json(R"({"place":"Never","pad":")" + std::string(3 * MiB, 'p') + R"("})");
  laterReadRefused.refuseReadAt = 2 * MiB;
  laterReadRefused.readRefusal = kRefused;
  ScriptedReply laterReadRefusedButCompleted = laterReadRefused;
  laterReadRefusedButCompleted.completeRefused = true;

  const OutcomeCase cases[] = {
      {"not JSON", notJson, "headers,failed", QX_E_FAIL, false},
      {"read failure", readFails, "headers,failed", QX_E_HTTP_CONNECTION_LOST, false},
      {"announced reply above the limit", tooLarge, "headers,failed", QX_E_REPLY_TOO_LARGE, false},
      {"unannounced reply above the limit", tooLargeNoLength, "headers,failed",
       QX_E_REPLY_TOO_LARGE, false},
      {"transport failure: no headers", unreachable, "failed", QX_E_HTTP_UNREACHABLE, true},
      {"JSON that is not an object", jsonArray, "headers,resolved", 0, false},
      {"body ends short of its length with an empty chunk", shortBody, "headers,failed",
       QX_E_HTTP_CONNECTION_LOST, false},
      {"empty chunk after a whole chunk, short of the length", shortBodyAfterAChunk,
       "headers,failed", QX_E_HTTP_CONNECTION_LOST, false},
      {"empty chunk after more bytes than announced", longBody, "headers,failed", QX_E_FAIL, false},
      {"zero byte in the first chunk, JSON completed by the second", spliced, "headers,failed",
       QX_E_FAIL, false},
      {"Stat refused", statRefused, "headers,failed", kRefused, false},
      {"Stat refused, then completed anyway", statRefusedButCompleted, "headers,failed", kRefused,
       false},
      {"first Read refused", firstReadRefused, "headers,failed", kRefused, false},
      {"Read refused between chunks", laterReadRefused, "headers,failed", kRefused, false},
      {"Read refused between chunks, then completed anyway", laterReadRefusedButCompleted,
       "headers,failed", kRefused, false},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs_->reads.clear();
    fs_->closesInsideCallback = 0;
    MakeProtocol();
    fs_->Queue(c.reply);
    ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(10, 20, nullptr));
    EXPECT_TRUE(RunBounded()) << "the exchange never ended; reads: " << fs_->reads.size();
    EXPECT_EQ(c.wantedKinds, sink_->Kinds());
    if (sink_->Last() && sink_->Last()->kind == SinkEvent::kFailed) {
      EXPECT_EQ(c.wantedStatus, sink_->Last()->status);
      EXPECT_EQ(c.wantedProperties, sink_->Last()->hadProperties);
    }
    // The file object is never closed from inside its own callback.
    EXPECT_EQ(0, fs_->closesInsideCallback);
    // The reply buffers are bounded: no read asked for more than a chunk,
    // and no more than the limit plus a chunk was ever read.
    uint64_t asked = 0;
    for (uint32_t n : fs_->reads) {
      EXPECT_LE(n, kCloudChunkSize);
      asked += n;
    }
    EXPECT_LE(asked, kCloudMaxReplySize + kCloudChunkSize);
    protocol_->Close();
    protocol_.Reset();
    Run();
    sink_.Reset();
  }
}

// A refusal by the host's file object is written with its place only with
// a debug level, read from the registry at Init; the outcome is the same
// at every level.
TEST_F(ScriptedTransaction, ARefusalLeavesATraceOnlyWithADebugLevel) {
  struct Case {
    const char* level;  // "config.DebugLevel" as text; null: not set
    bool traced;
  } cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"10", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level ? c.level : "not set");
    if (c.level) {
      Registry().SetString("config.DebugLevel", c.level);
    } else {
      Registry().Delete("config.DebugLevel");
    }
    MakeProtocol();
    ScriptedReply statRefused = Json(R"({"place":"Never"})");
    statRefused.statRefusal = kRefused;
    fs_->Queue(statRefused);
    testing::internal::CaptureStdout();
    ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(10, 20, nullptr));
    EXPECT_TRUE(RunBounded());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("headers,failed", sink_->Kinds());
    if (c.traced) {
      EXPECT_NE(out.find("wherewit: 0x80070015 from stat->Stat(static_cast<IQXFileStatResponse*>"
                         "(this)) at cloud/QXCloudProtocol.cpp:"),
                std::string::npos)
          << out;
    } else {
      EXPECT_EQ(out, "");
    }
    protocol_->Close();
    protocol_.Reset();
    Run();
    sink_.Reset();
  }
}

// The largest reply of the chunk arithmetic, 5 MiB, is read whole as
// 2 + 2 + 1 MiB and resolves.
TEST_F(ScriptedTransaction, FiveMiBReplyIsReadWholeAndResolves) {
  MakeProtocol();
  const std::string prefix = R"({"place":"Large","pad":")";
  const std::string suffix = R"("})";
  fs_->Queue(Json(prefix + std::string(5 * MiB - prefix.size() - suffix.size(), 'p') + suffix));
  ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(1, 1, nullptr));
  EXPECT_TRUE(RunBounded());
  EXPECT_EQ((std::vector<uint32_t>{2 * MiB, 2 * MiB, 1 * MiB}), fs_->reads);
  EXPECT_EQ("headers,resolved", sink_->Kinds());
  ASSERT_NE(nullptr, sink_->Last());
  EXPECT_EQ("Large", sink_->Last()->place);
}

// A reply cut short leaves part of its text behind; the next exchange of
// the same transaction must start from an empty reply.
TEST_F(ScriptedTransaction, NextReplyAfterAFailedReadStartsClean) {
  MakeProtocol();
  ScriptedReply cut = Json(R"({"place":"Cut short, never complete"})");
  cut.failReadAt = 10;  // the first read delivers 10 bytes, the second fails
  fs_->Queue(cut);
  fs_->Queue(Json(R"({"place":"Whole"})"));
  ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(1, 1, nullptr));
  Run();
  ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(2, 2, nullptr));
  Run();
  EXPECT_EQ("headers,failed,headers,resolved", sink_->Kinds());
  EXPECT_EQ("Whole", sink_->Last()->place);
}

TEST_F(ScriptedTransaction, OpenFailureGoesToTheCloudErrorSink) {
  MakeProtocol();
  ScriptedReply reply;
  reply.status = 429;
  reply.headers = {{"Retry-After", "30"}};
  fs_->Queue(reply);
  ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(47.5, -122.25, nullptr));
  Run();

  const std::string url =
      std::string(kServer) +
      "v1/system/places?lat=47.500000000000&long=-122.250000000000&place_data=true";
  EXPECT_EQ("headers,failed", sink_->Kinds());
  const SinkEvent* failed = sink_->Last();
  ASSERT_NE(nullptr, failed);
  EXPECT_EQ(QX_E_HTTP_STATUS_BASE + 429, failed->status);
  EXPECT_EQ(429u, failed->statusCode);
  EXPECT_EQ("30", failed->retryAfter);
  EXPECT_EQ(url, failed->requestURI);
  EXPECT_EQ(8u, failed->actionType);

  const std::vector<devhost::CloudErrorReport> reports = Errors().Reports();
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ(QX_E_HTTP_STATUS_BASE + 429, reports[0].status);
  uint32_t code = 0, action = 0;
  EXPECT_TRUE(reports[0].Integer("_statuscode", &code));
  EXPECT_EQ(429u, code);
  EXPECT_TRUE(reports[0].Integer("Cloud-ActionType", &action));
  EXPECT_EQ(8u, action);
  ASSERT_NE(nullptr, reports[0].String("Request-URI"));
  EXPECT_EQ(url, *reports[0].String("Request-URI"));
}

struct ReuseCase {
  const char* name;
  int disableSetting;  // -1: not set
  bool offerReuse;
  HRESULT reopenResult;
  int wantedCreated;
  int wantedReopens;
  int wantedClosed;  // before the transaction is closed
};

TEST_F(ScriptedTransaction, ReuseOfTheHttpObject) {
  const ReuseCase cases[] = {
      {"no setting: reopened", -1, true, 0, 1, 1, 0},
      {"setting 0: reopened", 0, true, 0, 1, 1, 0},
      {"setting 1: a new object each time", 1, true, 0, 2, 0, 1},
      {"no reuse interface: closed and replaced", -1, false, 0, 2, 0, 1},
      {"Reopen refused: closed and replaced", -1, true, QX_E_FAIL, 2, 0, 1},
  };
  for (const ReuseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Registry().Delete("config.CloudManager.DisableHTTPObjectReuse");
    if (c.disableSetting >= 0) {
      Registry().SetInteger("config.CloudManager.DisableHTTPObjectReuse",
                            static_cast<uint32_t>(c.disableSetting));
    }
    fs_->fileObjectsCreated = fs_->reopens = fs_->fileObjectsClosed = 0;
    fs_->offerReuse = c.offerReuse;
    fs_->reopenResult = c.reopenResult;
    MakeProtocol();
    fs_->Queue(Json(R"({"place":"A"})"));
    fs_->Queue(Json(R"({"place":"B"})"));
    ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(1, 1, nullptr));
    Run();
    ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(2, 2, nullptr));
    Run();
    EXPECT_EQ("headers,resolved,headers,resolved", sink_->Kinds());
    EXPECT_EQ(c.wantedCreated, fs_->fileObjectsCreated);
    EXPECT_EQ(c.wantedReopens, fs_->reopens);
    EXPECT_EQ(c.wantedClosed, fs_->fileObjectsClosed);
    ASSERT_EQ(2u, fs_->requests.size());
    EXPECT_EQ(c.wantedReopens == 1, fs_->requests.back().reopened);
    EXPECT_NE(nullptr, fs_->requests.back().Header("X-ZTC-AUTHORIZATION"));
    protocol_->Close();
    protocol_.Reset();
    EXPECT_EQ(0, fs_->LiveFileObjects());
    fs_->requests.clear();
  }
}

TEST_F(ScriptedTransaction, NothingReachesTheSinkAfterClose) {
  struct Row {
    const char* name;
    int runsBeforeClose;  // loop passes before Close (0: straight after ResolvePlace)
  };
  const Row rows[] = {
      {"before the open completes", 0}, {"while reading", 1}, {"between chunks", 3}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    MakeProtocol();
    fs_->Queue(Json(R"({"place":")" + std::string(3 * MiB, 'p') + R"("})"));
    ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(1, 1, nullptr));
    for (int i = 0; i < r.runsBeforeClose; ++i) Loop().RunOnce(0);
    const size_t eventsAtClose = sink_->events.size();
    EXPECT_EQ(QX_S_OK, protocol_->Close());
    EXPECT_EQ(QX_S_OK, protocol_->Close());  // a second Close does nothing
    Run();
    EXPECT_EQ(eventsAtClose, sink_->events.size());
    EXPECT_EQ(0, sink_->Outcomes());
    EXPECT_EQ(0, fs_->LiveFileObjects());
    EXPECT_NE(QX_S_OK, protocol_->ResolvePlace(1, 1, nullptr));  // closed: refused
    protocol_.Reset();
  }
}

// The requestor may close and release the transaction from inside its
// PlaceResolved; the transaction must survive its own callback.
TEST_F(ScriptedTransaction, SinkClosesTheTransactionInsideItsCallback) {
  MakeProtocol();
  fs_->Queue(Json(R"({"place":"Here"})"));
  ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(1, 1, nullptr));
  sink_->onOutcome = [this]() {
    protocol_->Close();
    protocol_.Reset();  // the last outside reference
  };
  Run();
  EXPECT_EQ("headers,resolved", sink_->Kinds());
  EXPECT_EQ(0, fs_->LiveFileObjects());
}

// The sink may start the next request from inside PlaceResolved. The next
// request's own outcome follows; when it could not be issued, ResolvePlace
// said so and nothing more may reach the sink.
TEST_F(ScriptedTransaction, NextRequestStartedInsidePlaceResolved) {
  struct Row {
    const char* name;
    bool secondCanBeIssued;
    HRESULT wantedSecondResult;
    std::string wantedKinds;
  };
  const Row rows[] = {
      {"issued: its own outcome follows", true, QX_S_OK, "headers,resolved,headers,resolved"},
      {"not issued: nothing follows", false, QX_E_FAIL, "headers,resolved"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fs_->offerRequestHolder = true;
    fs_->reopenResult = QX_S_OK;
    MakeProtocol();
    fs_->Queue(Json(R"({"place":"First"})"));
    fs_->Queue(Json(R"({"place":"Second"})"));
    ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(1, 1, nullptr));
    HRESULT second = 1;
    sink_->onOutcome = [&]() {
      if (second != 1) return;
      if (!r.secondCanBeIssued) {
        // Neither the old object nor a new one can carry the request.
        fs_->reopenResult = QX_E_FAIL;
        fs_->offerRequestHolder = false;
      }
      second = protocol_->ResolvePlace(2, 2, nullptr);
    };
    Run();
    EXPECT_EQ(r.wantedSecondResult, second);
    EXPECT_EQ(r.wantedKinds, sink_->Kinds());
    sink_->onOutcome = nullptr;
    protocol_->Close();
    protocol_.Reset();
  }
}

TEST_F(ScriptedTransaction, InitAndHeaderErrors) {
  ComPtr<IQXWherewit> p = CreateWherewitProtocol();
  ASSERT_TRUE(p);
  ComPtr<RecordingSink> sink = ComPtr<RecordingSink>::Adopt(devhost::NewObject<RecordingSink>());
  EXPECT_EQ(QX_E_INVALIDARG, p->Init(Context(), kServer, nullptr, 0));
  EXPECT_EQ(QX_E_INVALIDARG, p->Init(Context(), nullptr, sink.Get(), 0));
  EXPECT_EQ(QX_E_INVALIDARG, p->Init(nullptr, kServer, sink.Get(), 0));
  p->Close();
  p.Reset();

  // Without an object factory no request can be issued, and without an
  // event scheduler no reply read past its first chunk: Init must say so
  // rather than hand out a transaction that fails or stalls every request.
  for (devhost::Service missing :
       {devhost::Service::kObjectFactory, devhost::Service::kEventScheduler}) {
    SCOPED_TRACE(devhost::ServiceName(missing));
    p = CreateWherewitProtocol();
    ASSERT_TRUE(p);
    Host().EnableService(missing, false);
    EXPECT_EQ(QX_E_NOINTERFACE, p->Init(Context(), kServer, sink.Get(), 0));
    Host().EnableService(missing, true);
    p->Close();
    p.Reset();
  }
  // The reuse setting is optional: no property registry still starts.
  p = CreateWherewitProtocol();
  ASSERT_TRUE(p);
  Host().EnableService(devhost::Service::kPropertyRegistry, false);
  EXPECT_EQ(QX_S_OK, p->Init(Context(), kServer, sink.Get(), 0));
  Host().EnableService(devhost::Service::kPropertyRegistry, true);
  p->Close();
  p.Reset();

  // SetRequestHeaders(null) drops the extra headers: no client version.
  MakeProtocol();
  GiveClientHeaders();
  protocol_->SetRequestHeaders(nullptr);
  fs_->Queue(Json("{}"));
  ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(1, 1, nullptr));
  Run();
  ASSERT_EQ(1u, fs_->requests.size());
  EXPECT_EQ(nullptr, fs_->requests[0].Header("X-ZTC-CLIENT-VERSION"));
  EXPECT_NE(nullptr, fs_->requests[0].Header("Date"));
}

}  // namespace
}  // namespace transport_test
