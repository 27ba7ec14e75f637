// The places transaction over an "http" file system that keeps to the
// written host rules and does nothing the development host does besides:
// its file object completes Open, Stat and every Read inside the call that
// asked for it, announces no length, hands the reply over as it "arrives"
// (at most 40 bytes a read, as a streaming host does), ends the body with an
// empty chunk, offers no reuse, and is attached anew for every file object.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TransportFixture.h"
#include "devhost/HostContext.h"
#include "devhost/http/FileSystemGlue.h"
#include "devhost/http/FileSystemPlugin.h"
#include "devhost/stubs/FileSystem.h"

namespace transport_test {
namespace {

using devhost::ComObject;
using devhost::ObjectRole;
namespace net = devhost::net;

constexpr uint32_t kPiece = 40;

struct Script {
  std::string body;
  std::vector<uint32_t> reads;  // the counts asked for, every file object's
  int attaches = 0;
  int fileObjects = 0;
  int completedInsideTheCall = 0;
};

class InlineFile final
    : public ComObject<devhost::FileAccessStub, IQXRequestHolder, IQXFileStatQuery> {
 public:
  InlineFile(IUnknown* context, Script* script)
      : ComObject("InlineFile"), context_(context), script_(script) {}

  HRESULT QXCALL Open(uint32_t, IQXFileResponse* response) override {
    if (!response || !request_) return QX_E_FAIL;
    response_ = ComPtr<IQXFileResponse>::Share(response);
    ComPtr<IQXValues> headers =
        net::ResponseHeaderList(context_, {{"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 200);
    net::SetResponseHeaders(request_.Get(), headers.Get());
    const ComPtr<IQXFileResponse> keep = response_;
    ++script_->completedInsideTheCall;
    keep->OpenComplete(QX_S_OK);
    return QX_S_OK;
  }
  HRESULT QXCALL Close() override {
    response_.Reset();
    return QX_S_OK;
  }
  HRESULT QXCALL Read(uint32_t count) override {
    if (!response_) return QX_E_FAIL;
    script_->reads.push_back(count);
    const size_t left = script_->body.size() - offset_;
    const size_t n = std::min<size_t>({count, kPiece, left});
    ComPtr<IQXByteBuffer> chunk =
        net::NewBuffer(context_, script_->body.data() + offset_, static_cast<uint32_t>(n));
    offset_ += n;
    const ComPtr<IQXFileResponse> keep = response_;
    ++script_->completedInsideTheCall;
    keep->ReadComplete(chunk ? QX_S_OK : QX_E_OUTOFMEMORY, chunk.Get());
    return QX_S_OK;
  }
  HRESULT QXCALL Write(IQXByteBuffer*) override { return QX_E_NOTIMPL; }
  HRESULT QXCALL SetHint(uint32_t) override { return QX_S_OK; }

  HRESULT QXCALL SetRequest(IQXRequestInfo* request) override {
    request_ = ComPtr<IQXRequestInfo>::Share(request);
    return QX_S_OK;
  }
  HRESULT QXCALL GetRequest(IQXRequestInfo** request) override {
    if (!request) return QX_E_POINTER;
    request_.CopyTo(request);
    return request_ ? QX_S_OK : QX_E_FAIL;
  }

  HRESULT QXCALL Stat(IQXFileStatResponse* response) override {
    if (!response) return QX_E_POINTER;
    const ComPtr<IQXFileStatResponse> keep = ComPtr<IQXFileStatResponse>::Share(response);
    ++script_->completedInsideTheCall;
    keep->StatComplete(QX_S_OK, 0, 0, 0, 0, 0);  // no length announced
    return QX_S_OK;
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid || iid == IQXFileAccess::iid) return static_cast<IQXFileAccess*>(this);
    if (iid == IQXRequestHolder::iid) return static_cast<IQXRequestHolder*>(this);
    if (iid == IQXFileStatQuery::iid) return static_cast<IQXFileStatQuery*>(this);
    return nullptr;
  }

 private:
  IUnknown* context_;
  Script* script_;
  ComPtr<IQXRequestInfo> request_;
  ComPtr<IQXFileResponse> response_;
  size_t offset_ = 0;
};

class InlineFileSystem final : public net::FileSystemPlugin {
 public:
  InlineFileSystem(IUnknown* context, Script* script)
      : FileSystemPlugin("InlineFileSystem", ObjectRole::kService, "inline http file system", 0),
        context_(context),
        script_(script) {}

  HRESULT QXCALL AttachContext(IUnknown* context) override {
    ++script_->attaches;
    return context ? QX_S_OK : QX_E_INVALIDARG;
  }
  HRESULT QXCALL CreateFileObject(IUnknown** object) override {
    if (!object) return QX_E_POINTER;
    ++script_->fileObjects;
    *object = static_cast<IQXFileAccess*>(devhost::NewObject<InlineFile>(context_, script_));
    return QX_S_OK;
  }

 private:
  IUnknown* context_;
  Script* script_;
};

class WrittenRulesFileSystem : public TransportFixture {
 protected:
  void SetUp() override {
    TransportFixture::SetUp();
    devhost::HostContext* host = devhost::HostContext::FromUnknown(Context());
    ASSERT_TRUE(host);
    host->Locator().Clear();
    ComPtr<IQXPlugin> plugin =
        ComPtr<IQXPlugin>::Adopt(devhost::NewObject<InlineFileSystem>(Context(), &script_));
    net::RegisterFileSystemPlugin(Context(), "http", plugin.Get());
    net::RegisterFileSystemPlugin(Context(), "https", plugin.Get());
  }

  Script script_;
};

TEST_F(WrittenRulesFileSystem, StreamedRepliesCompletedInsideEachCallResolve) {
  script_.body = R"({"place":"Trondheim, Norway","place_data":{"country":"NO","n":7}})";
  const size_t pieces = (script_.body.size() + kPiece - 1) / kPiece;
  MakeProtocol();
  GiveClientHeaders();

  for (int request = 1; request <= 2; ++request) {
    SCOPED_TRACE("request " + std::to_string(request));
    script_.reads.clear();
    ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(63.43, 10.39, nullptr));
    Loop().RunUntilIdle();

    ASSERT_EQ(2u * request, sink_->events.size()) << sink_->Kinds();
    const SinkEvent& outcome = sink_->events.back();
    EXPECT_EQ(SinkEvent::kResolved, outcome.kind) << sink_->Kinds();
    EXPECT_EQ("Trondheim, Norway", outcome.place);
    EXPECT_EQ(R"({"country":"NO","n":7})", outcome.placeData);
    // Every piece, then the empty chunk that ends a reply without a length;
    // each read asks for the whole 2 MiB.
    EXPECT_EQ(std::vector<uint32_t>(pieces + 1, 2u * 1024 * 1024), script_.reads);
    // No reuse offered: a new file object, and the file system attached
    // again, for each request.
    EXPECT_EQ(request, script_.fileObjects);
    EXPECT_EQ(request, script_.attaches);
  }
  // Open, Stat and every read of both requests completed inside the call.
  EXPECT_EQ(static_cast<int>(2 * (2 + pieces + 1)), script_.completedInsideTheCall);
}

}  // namespace
}  // namespace transport_test
