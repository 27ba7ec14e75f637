// The places transaction end to end over real loopback HTTP: the
// development host's libcurl file system against a small server on a
// thread. One good exchange (URL, headers, signature), keep-alive reuse,
// and servers that misbehave, each of which must end in exactly one
// PlaceFailed without a crash or a leak.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <mbedtls/base64.h>
#include <mbedtls/md.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TransportFixture.h"
#include "cloud/HttpFileObject.h"
#include "cloud/QXCloudProtocol.h"
#include "cloud/RequestSigner.h"
#include "devhost/ComObject.h"
#include "devhost/Values.h"
#include "host/PluginInterfaces.h"
#include "testkit/DeadPort.h"
#include "testkit/LoopbackServer.h"
#include "testkit/SigningSettingsFile.h"

namespace transport_test {
namespace {

using testkit::LoopbackServer;
using testkit::ReceivedRequest;

// Test keys, written to a settings file that the signer reads on its first
// signature in this process (hence before any test runs). The loopback host
// 127.0.0.1 is no service host, so the fallback key signs.
constexpr const char* kTestServiceKey = "ServiceKeyForLoopbackTests-0123456789abcdefghijklm";
constexpr const char* kTestFallbackKey = "Fb-123";
static_assert(sizeof("ServiceKeyForLoopbackTests-0123456789abcdefghijklm") == 51, "50 chars");

const testkit::ProcessSigningSettings settings(kTestServiceKey, kTestFallbackKey);

// What the service does: rebuild the string-to-sign from the request as
// received, here written out by hand for a places GET to a host that is no
// service host, and compare its MAC under the fallback key (mbed TLS).
::testing::AssertionResult ServerAcceptsSignature(const ReceivedRequest& r) {
  const std::string* date = r.Header("Date");
  const std::string* signature = r.Header("X-ZTC-AUTHORIZATION");
  if (!date || !signature) return ::testing::AssertionFailure() << "no Date or signature";
  const std::string expected =
      "GET\n127.0.0.1\n/v1/system/places\n"
      "lat=47.500000000000&locale=en-us&long=-122.250000000000&"
      "place_data=true\n" +
      *date + "\nvnt2\n\n";
  unsigned char mac[32];
  mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256),
                  reinterpret_cast<const unsigned char*>(kTestFallbackKey),
                  std::strlen(kTestFallbackKey),
                  reinterpret_cast<const unsigned char*>(expected.data()), expected.size(), mac);
  unsigned char b64[64];
  size_t written = 0;
  mbedtls_base64_encode(b64, sizeof b64, &written, mac, sizeof mac);
  const std::string wanted = "vnt2:" + std::string(reinterpret_cast<char*>(b64), written);
  if (*signature != wanted) {
    return ::testing::AssertionFailure()
           << "got " << *signature << ", wanted " << wanted << " over\n"
           << expected;
  }
  return ::testing::AssertionSuccess();
}

constexpr uint64_t kLimitMs = 20000;  // a bound on every loop run, never reached when sound

class LoopbackHttp : public TransportFixture {
 protected:
  void ConfigureHost(devhost::HostConfig& config) override {
    config.clock = devhost::ClockKind::kReal;
  }
  bool Run() { return Loop().RunUntilIdle(kLimitMs); }
  void WaitForOutcome() {
    for (int i = 0; i < 400 && sink_->Outcomes() == 0; ++i) Loop().RunOnce(50);
    Run();
  }
};

TEST_F(LoopbackHttp, OnePlacesRequestEndToEnd) {
  const std::string body =
      R"({"place":"Seattle, WA","place_data":{"city":"Seattle","pop":737015}})";
  LoopbackServer server([&](const ReceivedRequest&, LoopbackServer::Connection& c) {
    c.Send(LoopbackServer::Reply(
        "200 OK", "Content-Type: application/json\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n",
        body));
  });
  MakeProtocol(server.BaseURL().c_str());
  GiveClientHeaders();
  ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(47.5, -122.25, "en-US"));
  WaitForOutcome();

  EXPECT_EQ("headers,resolved", sink_->Kinds());
  ASSERT_EQ(2u, sink_->events.size());
  EXPECT_EQ(200u, sink_->events[0].statusCode);
  EXPECT_EQ("Seattle, WA", sink_->events[1].place);
  EXPECT_EQ(R"({"city":"Seattle","pop":737015})", sink_->events[1].placeData);

  const std::vector<ReceivedRequest> requests = server.Requests();
  ASSERT_EQ(1u, requests.size());
  const ReceivedRequest& r = requests[0];
  EXPECT_EQ("GET", r.method);
  EXPECT_EQ(
      "/v1/system/places?lat=47.500000000000&long=-122.250000000000&place_data=true"
      "&locale=en-US",
      r.target);
  ASSERT_NE(nullptr, r.Header("X-ZTC-CLIENT-VERSION"));
  EXPECT_EQ("vnt2/20.0.1.306", *r.Header("X-ZTC-CLIENT-VERSION"));
  ASSERT_NE(nullptr, r.Header("ServiceTimeOffset"));  // integers go as decimal text
  EXPECT_EQ("0", *r.Header("ServiceTimeOffset"));
  ASSERT_NE(nullptr, r.Header("Date"));
  ASSERT_NE(nullptr, r.Header("X-ZTC-AUTHORIZATION"));
  EXPECT_EQ(49u, r.Header("X-ZTC-AUTHORIZATION")->size());
  ASSERT_FALSE(settings.Path().empty());
  EXPECT_TRUE(ServerAcceptsSignature(r));
}

TEST_F(LoopbackHttp, KeepAliveAcrossReopen) {
  LoopbackServer server([&](const ReceivedRequest&, LoopbackServer::Connection& c) {
    c.Send(LoopbackServer::Reply("200 OK", "", R"({"place":"P"})"));
  });
  MakeProtocol(server.BaseURL().c_str());
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(i, i, nullptr));
    WaitForOutcome();
    ASSERT_EQ(i + 1, sink_->Outcomes());
  }
  EXPECT_EQ("headers,resolved,headers,resolved,headers,resolved", sink_->Kinds());
  EXPECT_EQ(3u, server.Requests().size());
  EXPECT_EQ(1, server.Connections());
}

TEST_F(LoopbackHttp, ChunkedReplyWithoutLength) {
  LoopbackServer server([&](const ReceivedRequest&, LoopbackServer::Connection& c) {
    const std::string json = R"({"place":"Chunked"})";
    char size[16];
    snprintf(size, sizeof size, "%zx", json.size());
    c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" +
           json + "\r\n0\r\n\r\n");
  });
  MakeProtocol(server.BaseURL().c_str());
  ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(1, 2, nullptr));
  WaitForOutcome();
  EXPECT_EQ("headers,resolved", sink_->Kinds());
  EXPECT_EQ("Chunked", sink_->Last()->place);
}

struct BadServerCase {
  const char* name;
  LoopbackServer::Handler handler;
  std::string wantedKinds;
  HRESULT wantedStatus;
  uint32_t wantedStatusCode;  // in the failure properties (0: none)
};

TEST_F(LoopbackHttp, BadServersEndInOneFailure) {
  const BadServerCase cases[] = {
      {"garbage instead of HTTP",
       [](const ReceivedRequest&, LoopbackServer::Connection& c) {
         c.Send("SPAM SPAM SPAM\r\n\r\n");
         c.Drop();
       },
       "failed", QX_E_FAIL, 0},
      {"dropped connection before any answer",
       [](const ReceivedRequest&, LoopbackServer::Connection& c) { c.Drop(); }, "failed",
       QX_E_HTTP_CONNECTION_LOST, 0},
      {"body shorter than its length",
       [](const ReceivedRequest&, LoopbackServer::Connection& c) {
         c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"place\":");
         c.Drop();
       },
       "headers,failed", QX_E_HTTP_CONNECTION_LOST, 0},
      {"huge announced body",
       [](const ReceivedRequest&, LoopbackServer::Connection& c) {
         c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n");
         const std::string block(64 * 1024, ' ');
         for (int i = 0; i < 1024 && c.Send(block); ++i) {
         }
         c.Drop();
       },
       "headers,failed", QX_E_REPLY_TOO_LARGE, 0},
      {"huge chunked body",
       [](const ReceivedRequest&, LoopbackServer::Connection& c) {
         c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
         const std::string block = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
         for (int i = 0; i < 1024 && c.Send(block); ++i) {
         }
         c.Drop();
       },
       "headers,failed", QX_E_REPLY_TOO_LARGE, 0},
      {"headers without values",
       [](const ReceivedRequest&, LoopbackServer::Connection& c) {
         c.Send(
             "HTTP/1.1 429 Too Many Requests\r\nRetry-After:\r\nX-Empty:   \r\n"
             "Content-Length: 0\r\n\r\n");
       },
       "headers,failed", QX_E_HTTP_STATUS_BASE + 429, 429},
      {"a header line without a colon",
       [](const ReceivedRequest&, LoopbackServer::Connection& c) {
         c.Send("HTTP/1.1 200 OK\r\nNoColonHere\r\nContent-Length: 2\r\n\r\n{}");
       },
       "failed", QX_E_FAIL, 0},
      {"server error with a body",
       [](const ReceivedRequest&, LoopbackServer::Connection& c) {
         c.Send(LoopbackServer::Reply("500 Internal Server Error", "", "oops"));
       },
       "headers,failed", QX_E_HTTP_STATUS_BASE + 500, 500},
  };
  for (const BadServerCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(c.handler);
    MakeProtocol(server.BaseURL().c_str());
    ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(1, 2, nullptr));
    WaitForOutcome();
    EXPECT_EQ(c.wantedKinds, sink_->Kinds());
    ASSERT_NE(nullptr, sink_->Last());
    EXPECT_EQ(c.wantedStatus, sink_->Last()->status);
    EXPECT_EQ(c.wantedStatusCode, sink_->Last()->statusCode);
    protocol_->Close();
    protocol_.Reset();
  }
}

// A header value with a line break is not sent: it would add a header.
TEST_F(LoopbackHttp, HeaderWithALineBreakIsNotSent) {
  LoopbackServer server([&](const ReceivedRequest&, LoopbackServer::Connection& c) {
    c.Send(LoopbackServer::Reply("200 OK", "", R"({"place":"P"})"));
  });
  MakeProtocol(server.BaseURL().c_str());
  ComPtr<devhost::Values> headers = devhost::Values::Create();
  headers->SetStringValue("X-Note", "a\r\nX-Injected: 1");
  headers->SetStringValue("X-Plain", "kept");
  protocol_->SetRequestHeaders(headers.Get());
  ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(1, 2, nullptr));
  WaitForOutcome();
  ASSERT_EQ(1u, server.Requests().size());
  const ReceivedRequest r = server.Requests()[0];
  EXPECT_EQ(nullptr, r.Header("X-Injected"));
  EXPECT_EQ(nullptr, r.Header("X-Note"));
  ASSERT_NE(nullptr, r.Header("X-Plain"));
  EXPECT_EQ("kept", *r.Header("X-Plain"));
}

// A transaction given a timeout passes it to the file object; a server that
// never answers then ends the exchange as timed out.
TEST_F(LoopbackHttp, SilentServerTimesOut) {
  LoopbackServer server([](const ReceivedRequest&, LoopbackServer::Connection& c) {
    c.Hold();  // until the client gives up (or the server stops)
  });
  MakeProtocol(server.BaseURL().c_str(), 1);
  ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(1, 2, nullptr));
  WaitForOutcome();
  EXPECT_EQ("failed", sink_->Kinds());
  ASSERT_NE(nullptr, sink_->Last());
  EXPECT_EQ(QX_E_HTTP_TIMEOUT, sink_->Last()->status);
}

// Servers that stop sending. The transaction passes no timeout, so the
// file system's own stall time-out (a host property, small here) ends the
// exchange as timed out, which the requestor backs off from and retries.
TEST_F(LoopbackHttp, StalledServersTimeOut) {
  const BadServerCase cases[] = {
      {"accepts and never answers",
       [](const ReceivedRequest&, LoopbackServer::Connection& c) { c.Hold(); }, "failed",
       QX_E_HTTP_TIMEOUT, 0},
      {"stops inside the headers",
       [](const ReceivedRequest&, LoopbackServer::Connection& c) {
         c.Send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n");
         c.Hold();
       },
       "failed", QX_E_HTTP_TIMEOUT, 0},
      {"stops mid-reply",
       [](const ReceivedRequest&, LoopbackServer::Connection& c) {
         c.Send("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"place\":\"Stal");
         c.Hold();
       },
       "headers,failed", QX_E_HTTP_TIMEOUT, 0},
      {"stops mid-chunk",
       [](const ReceivedRequest&, LoopbackServer::Connection& c) {
         c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n{\"place\":");
         c.Hold();
       },
       "headers,failed", QX_E_HTTP_TIMEOUT, 0},
  };
  Registry().SetInteger("config.Http.StallTimeoutMs", 300);
  for (const BadServerCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(c.handler);
    MakeProtocol(server.BaseURL().c_str());
    ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(1, 2, nullptr));
    WaitForOutcome();
    EXPECT_EQ(c.wantedKinds, sink_->Kinds());
    ASSERT_NE(nullptr, sink_->Last());
    EXPECT_EQ(c.wantedStatus, sink_->Last()->status);
    protocol_->Close();
    protocol_.Reset();
  }
}

// The stall time-out is about silence, not about the length of the
// exchange: a reply that keeps coming, slowly, for longer than it is read.
TEST_F(LoopbackHttp, SlowButSteadyReplyIsNoStall) {
  const std::string body = R"({"place":"Slowly, but surely"})";
  LoopbackServer server([&](const ReceivedRequest&, LoopbackServer::Connection& c) {
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    for (size_t at = 0; at < body.size(); at += 4) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      if (!c.Send(body.substr(at, 4))) return;
    }
  });
  Registry().SetInteger("config.Http.StallTimeoutMs", 2000);  // < the 1.2 s the reply takes
  MakeProtocol(server.BaseURL().c_str());
  ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(1, 2, nullptr));
  WaitForOutcome();
  EXPECT_EQ("headers,resolved", sink_->Kinds());
  EXPECT_EQ("Slowly, but surely", sink_->Last()->place);
}

// A reader of a file object of the host's "http" file system: the open's
// status and what its reads delivered.
class Reader final : public devhost::ComObject<IQXFileResponse> {
 public:
  Reader() : ComObject("test.Reader") {}
  HRESULT QXCALL OpenComplete(HRESULT status) override {
    opened = true;
    openStatus = status;
    return QX_S_OK;
  }
  HRESULT QXCALL CloseComplete(HRESULT) override { return QX_S_OK; }
  HRESULT QXCALL ReadComplete(HRESULT status, IQXByteBuffer* chunk) override {
    ++reads;
    if (QX_FAILED(status)) failure = status;
    if (chunk) bytes += chunk->GetSize();
    return QX_S_OK;
  }
  HRESULT QXCALL WriteComplete(HRESULT) override { return QX_S_OK; }
  HRESULT QXCALL SeekComplete(HRESULT) override { return QX_S_OK; }

  bool opened = false;
  HRESULT openStatus = QX_S_OK;
  int reads = 0;
  HRESULT failure = QX_S_OK;
  uint64_t bytes = 0;

 protected:
  void* FindInterface(const QXGUID& iid) override {
    return iid == IUnknown::iid || iid == IQXFileResponse::iid ? static_cast<IQXFileResponse*>(this)
                                                               : nullptr;
  }
};

// The stall time-out is about a server that falls silent, not about a
// reader that holds a large reply back: the bytes above the file system's
// high-water mark (4 MiB) wait in the connection, however long the reader
// takes, and every byte still arrives.
TEST_F(LoopbackHttp, AReplyTheReaderHoldsBackIsNoStall) {
  const uint32_t size = 6u * 1024 * 1024;
  LoopbackServer server([&](const ReceivedRequest&, LoopbackServer::Connection& c) {
    if (!c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n")) {
      return;
    }
    c.Send(std::string(size, 'x'));
  });
  // Long enough that the transfer up to the mark never pauses that long on
  // a loaded machine; the hold below is three of it.
  Registry().SetInteger("config.Http.StallTimeoutMs", 2000);
  ComPtr<IQXFileAccess> file;
  ASSERT_EQ(QX_S_OK, CreateHTTPFileObject(0, Context(), server.BaseURL().c_str(), nullptr,
                                          file.Put(), "http"));
  ASSERT_TRUE(file);
  ComPtr<Reader> reader = ComPtr<Reader>::Adopt(devhost::NewObject<Reader>());
  ASSERT_EQ(QX_S_OK, file->Open(5, reader.Get()));  // the mode of an HTTP exchange
  for (int i = 0; i < 400 && !reader->opened; ++i) Loop().RunOnce(50);
  ASSERT_TRUE(reader->opened);
  ASSERT_EQ(QX_S_OK, reader->openStatus);
  // Held back for three stall time-outs, the loop running all the while.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(6000);
  while (std::chrono::steady_clock::now() < until) Loop().RunOnce(20);
  while (reader->bytes < size && reader->failure == QX_S_OK) {
    const int before = reader->reads;
    ASSERT_EQ(QX_S_OK, file->Read(1024 * 1024));
    for (int i = 0; i < 400 && reader->reads == before; ++i) Loop().RunOnce(50);
    ASSERT_GT(reader->reads, before) << "no ReadComplete after " << reader->bytes << " bytes";
  }
  EXPECT_EQ(QX_S_OK, reader->failure) << "after " << reader->bytes << " bytes";
  EXPECT_EQ(size, reader->bytes);
  file->Close();
  Run();
}

// A connection that the server's system never completes (its accept queue
// is full, so the handshake is ignored) ends at the connect time-out.
TEST_F(LoopbackHttp, ConnectionNeverEstablishedTimesOut) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, listen(listener, 0));
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  // Fill the accept queue: these connections are never accepted.
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(f, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(f);
  }
  Registry().SetInteger("config.Http.ConnectTimeoutMs", 300);
  Registry().SetInteger("config.Http.StallTimeoutMs", 0);  // off: the connect time-out decides
  MakeProtocol(("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/").c_str());
  ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(1, 2, nullptr));
  WaitForOutcome();
  EXPECT_EQ("failed", sink_->Kinds());
  ASSERT_NE(nullptr, sink_->Last());
  EXPECT_EQ(QX_E_HTTP_TIMEOUT, sink_->Last()->status);
  for (int f : fillers) close(f);
  close(listener);
}

// A port that refuses connections (kept bound, so that no server of a test
// running beside can be given it meanwhile).
TEST_F(LoopbackHttp, RefusedConnectionIsUnreachable) {
  testkit::DeadPort dead;
  MakeProtocol(dead.BaseURL().c_str());
  ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(1, 2, nullptr));
  WaitForOutcome();
  EXPECT_EQ("failed", sink_->Kinds());
  EXPECT_EQ(QX_E_HTTP_UNREACHABLE, sink_->Last()->status);
  // The host's cloud error sink heard of it with the URL.
  ASSERT_EQ(1u, Errors().Reports().size());
  ASSERT_NE(nullptr, Errors().Reports()[0].String("Request-URI"));
}

}  // namespace
}  // namespace transport_test
