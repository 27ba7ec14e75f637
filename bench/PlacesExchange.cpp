// One places exchange through the places transaction: over the scripted
// file system (the transaction's own cost: headers, signing, chunked reads,
// JSON parse and conversion) by reply size, and over loopback HTTP with the
// libcurl file system (keep-alive connection, one server thread).
#include <benchmark/benchmark.h>

#include <string>

#include "cloud/CreateWherewitProtocol.h"
#include "devhost/ComObject.h"
#include "devhost/HostContext.h"
#include "devhost/scripted/ScriptedFileSystem.h"
#include "testkit/LoopbackServer.h"

namespace {

// Tallies how exchanges end and ignores the arguments, so reading the values adds nothing to the
// measured time. The loopback benchmark also polls the two counts to learn that its reply has
// arrived.
class CountingSink final : public devhost::ComObject<IQXPlaceResponse> {
 public:
  CountingSink() : ComObject("CountingSink") {}
  int resolved = 0;
  int failed = 0;
  HRESULT QXCALL PlaceResolved(IQXValueMap*) override {
    ++resolved;
    return QX_S_OK;
  }
  HRESULT QXCALL PlaceFailed(HRESULT, IQXValues*) override {
    ++failed;
    return QX_S_OK;
  }
  HRESULT QXCALL ResponseHeaders(IQXValues*) override { return QX_S_OK; }

 protected:
  // Both ids yield the same IQXPlaceResponse pointer; an id that is not listed gives null.
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid || iid == IQXPlaceResponse::iid)
      return static_cast<IQXPlaceResponse*>(this);
    return nullptr;
  }
};

// {"place":"...","place_data":{"pad":"xxxx..."}} of about `size` bytes.
std::string ReplyOfSize(size_t size) {
  const std::string head = R"({"place":"Seattle, WA","place_data":{"pad":")";
  const std::string tail = R"("}})";
  // The frame around the padding is 44 + 3 = 47 bytes, so a size of 256 gets 209 x's and comes out
  // exact. A size of 47 or less gets no padding; without the test the unsigned subtraction would
  // wrap to a huge length.
  const size_t pad = size > head.size() + tail.size() ? size - head.size() - tail.size() : 0;
  return head + std::string(pad, 'x') + tail;
}

void BM_ExchangeOverScriptedFileSystem(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  devhost::HostConfig config;
  config.clock = devhost::ClockKind::kManual;
  config.logCloudErrors = false;
  ComPtr<devhost::HostContext> host = devhost::HostContext::Create(config);
  auto fs = devhost::ScriptedFileSystem::Register(host->Unknown());
  ComPtr<CountingSink> sink = ComPtr<CountingSink>::Adopt(devhost::NewObject<CountingSink>());
  ComPtr<IQXWherewit> protocol = CreateWherewitProtocol();
  protocol->Init(host->Unknown(), "https://places.bench.example/", sink.Get(), 0);
  devhost::ScriptedReply reply;
  reply.body = ReplyOfSize(size);

  for (auto _ : state) {
    // The reply is queued ahead of the request so that it is there when the loop runs the exchange
    // to its end. One reply is queued for each ResolvePlace.
    fs->Queue(reply);
    protocol->ResolvePlace(47.5, -122.25, "en-US");
    host->Loop().RunUntilIdle();
    // Emptied on each pass, so that what the file system records does not pile up over the
    // iterations.
    fs->requests.clear();
    fs->reads.clear();
  }
  if (sink->failed != 0) state.SkipWithError("an exchange failed");
  // Counts the requested body size only, not headers. This equals the real body length because
  // each size registered below is above the 47 bytes of the frame.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  protocol->Close();
  protocol.Reset();
  host->Shutdown();
}
BENCHMARK(BM_ExchangeOverScriptedFileSystem)
    ->Arg(256)
    ->Arg(4 << 10)
    ->Arg(256 << 10)
    ->Arg((4 << 20) - 64);

void BM_ExchangeOverLoopbackHttp(benchmark::State& state) {
  const std::string body = ReplyOfSize(256);
  const std::string answer =
      testkit::LoopbackServer::Reply("200 OK", "Content-Type: application/json\r\n", body);
  // The handler holds answer by reference, so answer has to be declared before the server and thus
  // be destroyed after it.
  testkit::LoopbackServer server([&](const testkit::ReceivedRequest&,
                                     testkit::LoopbackServer::Connection& c) { c.Send(answer); });
  devhost::HostConfig config;
  config.logCloudErrors = false;
  ComPtr<devhost::HostContext> host = devhost::HostContext::Create(config);
  ComPtr<CountingSink> sink = ComPtr<CountingSink>::Adopt(devhost::NewObject<CountingSink>());
  ComPtr<IQXWherewit> protocol = CreateWherewitProtocol();
  protocol->Init(host->Unknown(), server.BaseURL().c_str(), sink.Get(), 0);

  for (auto _ : state) {
    // The sum of both counts is compared, so a failed exchange ends the wait as well as a resolved
    // one. The next request starts only after that, which keeps one exchange in flight at a time.
    const int before = sink->resolved + sink->failed;
    protocol->ResolvePlace(47.5, -122.25, nullptr);
    while (sink->resolved + sink->failed == before) host->Loop().RunOnce(100);
  }
  if (sink->failed != 0) state.SkipWithError("an exchange failed");
  protocol->Close();
  protocol.Reset();
  host->Shutdown();
}
BENCHMARK(BM_ExchangeOverLoopbackHttp)->Unit(benchmark::kMicrosecond);

}  // namespace
