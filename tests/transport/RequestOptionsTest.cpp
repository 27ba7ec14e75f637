// What the cloud transaction gives the HTTP object besides the URL: the
// method hint, the time-out, a request body with its length and type and
// its write; and how it reads a reply whose length it cannot learn, whose
// headers it cannot reach or whose text a zero byte ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TransportFixture.h"
#include "cloud/QXCloudProtocol.h"
#include "devhost/ByteBuffer.h"
#include "devhost/scripted/ScriptedFileSystem.h"

namespace transport_test {
namespace {

using devhost::ScriptedFileSystem;
using devhost::ScriptedReply;

// The base transaction driven with any method and body.
class MethodProbe final : public ComImpl<MethodProbe, QXCloudProtocol> {
 public:
  int completes = 0;
  int errors = 0;

  HRESULT Begin(IUnknown* context, uint32_t timeout) {
    return Init(context, "http://options.test/", timeout);
  }
  HRESULT Send(uint32_t method, const std::string* body) {
    Reset();
    methodSelector_ = method;
    if (body) {
      requestBody_ = ComPtr<IQXByteBuffer>::Adopt(
          devhost::ByteBuffer::Create(body->data(), body->size()).Detach());
    }
    requestURL_ = "http://options.test/item";
    return SendRequest();
  }
  bool HasBody() const { return static_cast<bool>(requestBody_); }

 protected:
  void OnReplyComplete() override { ++completes; }
  void ReportError() override { ++errors; }

 private:
  friend ComImpl;
  ~MethodProbe() = default;
};

class RequestOptions : public TransportFixture {
 protected:
  void SetUp() override {
    TransportFixture::SetUp();
    fs_ = ScriptedFileSystem::Register(Context());
  }
  void TearDown() override {
    if (probe_) probe_->Close();
    probe_.Reset();
    TransportFixture::TearDown();
    fs_.reset();
  }
  MethodProbe* NewProbe(uint32_t timeout = 0) {
    if (probe_) probe_->Close();
    probe_ = ComPtr<MethodProbe>::Adopt(new MethodProbe());
    EXPECT_EQ(QX_S_OK, probe_->Begin(Context(), timeout));
    return probe_.Get();
  }
  void Run() { Loop().RunUntilIdle(); }

  std::shared_ptr<ScriptedFileSystem> fs_;
  ComPtr<MethodProbe> probe_;
};

TEST_F(RequestOptions, EveryMethodButGetCarriesItsHintOnNewAndReusedObjects) {
  struct Case {
    const char* what;
    uint32_t method;
    std::vector<uint32_t> wantedHints;  // first request, then the reused object
  };
  const Case cases[] = {
      {"GET", kCloudMethodGet, {}},
      {"POST", kCloudMethodPost, {9, 9}},
      {"PUT", kCloudMethodPut, {10, 10}},
      {"DELETE", kCloudMethodDelete, {11, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs_->hints.clear();
    MethodProbe* probe = NewProbe();
    ASSERT_EQ(QX_S_OK, probe->Send(c.method, nullptr));
    Run();
    ASSERT_EQ(QX_S_OK, probe->Send(c.method, nullptr));
    Run();
    EXPECT_EQ(2, probe->completes);
    EXPECT_EQ(c.wantedHints, fs_->hints);
  }
  EXPECT_GE(fs_->reopens, 4) << "the second request of each method reused its object";
}

TEST_F(RequestOptions, TimeoutAboveZeroReachesTheObject) {
  MethodProbe* probe = NewProbe(45);
  ASSERT_EQ(QX_S_OK, probe->Send(kCloudMethodGet, nullptr));
  Run();
  EXPECT_EQ(1, fs_->timeouts);
  EXPECT_EQ(45u, fs_->lastTimeout);
  ASSERT_EQ(QX_S_OK, probe->Send(kCloudMethodGet, nullptr));
  Run();
  EXPECT_EQ(2, fs_->timeouts) << "a reused object is given the time-out again";
}

TEST_F(RequestOptions, BodyIsAnnouncedAndWrittenOnce) {
  const std::string body = R"({"name":"Lyon","n":12})";
  MethodProbe* probe = NewProbe();
  ASSERT_EQ(QX_S_OK, probe->Send(kCloudMethodPost, &body));
  ASSERT_EQ(1u, fs_->requests.size());
  const devhost::ScriptedRequest& request = fs_->requests[0];
  ASSERT_NE(nullptr, request.Header("Content-length"));
  EXPECT_EQ(std::to_string(body.size()), *request.Header("Content-length"));
  ASSERT_NE(nullptr, request.Header("Content-Type"));
  EXPECT_EQ("application/json", *request.Header("Content-Type"));

  // The object asks for the body once it can take it.
  IQXFileResponse* response = probe;
  EXPECT_EQ(QX_S_OK, response->WriteComplete(QX_S_OK));
  EXPECT_EQ(std::vector<std::string>{body}, fs_->writes);
  EXPECT_FALSE(probe->HasBody()) << "a written body is let go";
  EXPECT_EQ(QX_E_FAIL, response->WriteComplete(QX_S_OK)) << "nothing left to write";
  EXPECT_EQ(1u, fs_->writes.size());
  Run();
  EXPECT_EQ(1, probe->completes);
}

TEST_F(RequestOptions, FailedStatReadsTheReplyAsOneWithoutLength) {
  ScriptedReply reply;
  reply.body = R"({"place":"Bonn"})";
  reply.statStatus = QX_E_FAIL;  // the length it carries is not to be used
  fs_->Queue(reply);
  MethodProbe* probe = NewProbe();
  ASSERT_EQ(QX_S_OK, probe->Send(kCloudMethodGet, nullptr));
  Run();
  // The bytes, then the empty chunk that ends a reply without a length.
  EXPECT_EQ((std::vector<uint32_t>{kCloudChunkSize, kCloudChunkSize}), fs_->reads);
  EXPECT_EQ(1, probe->completes);
  EXPECT_EQ(reply.body.size(), static_cast<size_t>(probe->ReplyText().Length()));
}

// The text of a reply ends at a zero byte also when the byte arrives in a
// later chunk, after text has been gathered.
TEST_F(RequestOptions, ZeroByteInALaterChunkEndsTheText) {
  ScriptedReply reply;
  reply.body = std::string(kCloudChunkSize, 'x') + std::string("ab\0cd", 5);
  fs_->Queue(reply);
  MethodProbe* probe = NewProbe();
  ASSERT_EQ(QX_S_OK, probe->Send(kCloudMethodGet, nullptr));
  Run();
  EXPECT_EQ((std::vector<uint32_t>{kCloudChunkSize, 5}), fs_->reads);
  EXPECT_EQ(1, probe->completes);
  EXPECT_EQ(static_cast<int32_t>(kCloudChunkSize + 2), probe->ReplyText().Length());
  EXPECT_EQ(reply.body.size(), probe->BytesReceived());
}

// An open that completes without response headers on the request: the sink
// hears of none, the reply is still read and a failure still reported.
TEST_F(RequestOptions, OpenCompleteWithoutHeaders) {
  struct Case {
    const char* what;
    uint32_t status;
    std::string wantedKinds;
  };
  const Case cases[] = {
      {"answer", 200, "resolved"},
      {"refusal", 503, "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeProtocol();
    ScriptedReply reply;
    reply.status = c.status;
    reply.body = R"({"place":"Graz"})";
    reply.withoutHeaders = true;
    fs_->Queue(reply);
    ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(47.07, 15.44, nullptr));
    Run();
    EXPECT_EQ(c.wantedKinds, sink_->Kinds());
    if (c.status == 200) {
      ASSERT_TRUE(sink_->Last());
      EXPECT_EQ("Graz", sink_->Last()->place);
    } else {
      ASSERT_TRUE(sink_->Last());
      EXPECT_EQ(static_cast<HRESULT>(0x80190000u + c.status), sink_->Last()->status);
    }
    protocol_->Close();
    protocol_.Reset();
  }
}

}  // namespace
}  // namespace transport_test
