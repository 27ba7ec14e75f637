/*
 * Serves the development host's file interfaces with real HTTP exchanges. The file system object
 * creates one file object per call; that object takes a request, then Open queues the exchange on
 * the host's loop, the whole reply is buffered, and OpenComplete reports the result before Read
 * hands the body out in pieces. A generation number ties queued work to the open it belongs to, so
 * Close or a reuse silently cancels what is still waiting. Finished exchanges are appended to a
 * log shared by the files of one file system.
 */
#include "tests/win32/SocketHttpFileSystem.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devhost/ByteBuffer.h"
#include "devhost/ComObject.h"
#include "devhost/HostContext.h"
#include "devhost/RequestInfo.h"
#include "devhost/Values.h"
#include "devhost/http/FileSystemGlue.h"
#include "devhost/http/FileSystemPlugin.h"
#include "devhost/stubs/FileSystem.h"
#include "tests/win32/Win32Api.h"

namespace win32host {

using devhost::ComObject;
using devhost::NewObject;

// Finds the first header whose name matches without regard to case, or null. The pointer refers
// into requestHeaders and holds only while that list is unchanged.
const std::string* HttpExchange::RequestHeader(const std::string& name) const {
  for (const auto& [key, value] : requestHeaders) {
    if (devhost::NamesEqualIgnoringCase(key.c_str(), name.c_str())) return &value;
  }
  return nullptr;
}

namespace {

// Covers the transport alone: a reply with status 404 is still kOk here, and Run turns the status
// into a result afterwards.
HRESULT TransportResult(Transport transport) {
  switch (transport) {
    case Transport::kOk:
      return QX_S_OK;
    case Transport::kUnreachable:
      return QX_E_HTTP_UNREACHABLE;
    case Transport::kTimedOut:
      return QX_E_HTTP_TIMEOUT;
    case Transport::kConnectionLost:
      return QX_E_HTTP_CONNECTION_LOST;
  }
  return QX_E_FAIL;
}

// One HTTP resource. Queued work holds a counted reference to the object, so it outlives a caller
// that releases it early.
class HttpFile final : public ComObject<devhost::FileAccessStub, IQXFileStatQuery, IQXRequestHolder,
                                        IQXHTTPObjectReuse, devhost::RequestTimeoutStub> {
 public:
  HttpFile(devhost::HostContext& host, HttpFileSystemLog* log)
      : ComObject("Win32HttpFile"), host_(host), log_(log) {}

  // IQXFileAccess
  HRESULT QXCALL Open(uint32_t /*mode*/, IQXFileResponse* response) override {
    // SetRequest must have succeeded before Open. The return value says only that the exchange is
    // queued; its outcome arrives through OpenComplete.
    if (!response) return QX_E_INVALIDARG;
    if (!request_) return QX_E_FAIL;
    response_ = ComPtr<IQXFileResponse>::Share(response);
    Start(false);
    return QX_S_OK;
  }
  HRESULT QXCALL Close() override {
    ++generation_;  // nothing queued before reaches anyone
    response_.Reset();
    body_.clear();
    return QX_S_OK;
  }
  HRESULT QXCALL Read(uint32_t count) override {
    if (!response_) return QX_E_FAIL;
    const uint64_t generation = generation_;
    ComPtr<HttpFile> self = ComPtr<HttpFile>::Share(this);
    host_.Loop().Post([self, generation, count] {
      if (self->generation_ != generation || !self->response_) return;
      // Gives at most what is left: with a body of 10 bytes, three reads of 8 deliver 8, 2 and 0
      // bytes, so an empty chunk with QX_S_OK marks the end.
      size_t n = std::min<size_t>(count, self->body_.size() - self->readAt_);
      auto chunk = devhost::ByteBuffer::Create(self->body_.data() + self->readAt_, n);
      self->readAt_ += n;
      // A local reference keeps the response alive if its handler calls Close, which resets
      // response_.
      ComPtr<IQXFileResponse> response = self->response_;
      response->ReadComplete(QX_S_OK, chunk.Get());
    });
    return QX_S_OK;
  }
  HRESULT QXCALL Write(IQXByteBuffer*) override { return QX_E_NOTIMPL; }
  HRESULT QXCALL SetHint(uint32_t code) override {
    hint_ = code;
    return QX_S_OK;
  }
  // IQXFileStatQuery
  HRESULT QXCALL Stat(IQXFileStatResponse* response) override {
    // The size is the length the reply announced, or 0 when it had none. If the generation changes
    // first, StatComplete is not called.
    if (!response) return QX_E_INVALIDARG;
    const uint64_t generation = generation_;
    ComPtr<HttpFile> self = ComPtr<HttpFile>::Share(this);
    ComPtr<IQXFileStatResponse> target = ComPtr<IQXFileStatResponse>::Share(response);
    host_.Loop().Post([self, generation, target] {
      if (self->generation_ != generation) return;
      target->StatComplete(QX_S_OK, self->hasLength_ ? self->length_ : 0, 0, 0, 0, 0);
    });
    return QX_S_OK;
  }
  // IQXRequestHolder
  HRESULT QXCALL SetRequest(IQXRequestInfo* request) override {
    // A request that is not a devhost::RequestInfo leaves request_ null, so a later Open fails
    // too.
    request_ = devhost::RequestInfo::From(request);
    return request_ ? QX_S_OK : QX_E_INVALIDARG;
  }
  HRESULT QXCALL GetRequest(IQXRequestInfo** request) override {
    if (!request) return QX_E_POINTER;
    *request = nullptr;
    if (!request_) return QX_E_FAIL;
    // The caller receives its own reference and must release it.
    request_->AddRef();
    *request = request_.Get();
    return QX_S_OK;
  }
  // IQXHTTPObjectReuse
  HRESULT QXCALL PrepareReuse() override {
    // Unlike Close, this keeps response_, because Reopen reports to the response given to Open.
    ++generation_;
    body_.clear();
    return QX_S_OK;
  }
  HRESULT QXCALL Reopen(const char* url, IQXValues* headers, uint32_t /*flags*/) override {
    if (!url || !response_) return QX_E_FAIL;
    // A fresh request leaves the previous one, with its response headers, untouched for whoever
    // still holds it.
    request_ = devhost::RequestInfo::Create();
    request_->SetURL(url);
    if (headers) request_->SetRequestHeaders(headers);
    Start(true);
    return QX_S_OK;
  }
  // IQXRequestTimeout
  HRESULT QXCALL SetTimeout(uint32_t seconds) override {
    timeout_ = seconds;
    return QX_S_OK;
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    // Each cast picks the base subobject for the interface, which the void pointer could not
    // recover later. IUnknown shares the IQXFileAccess pointer, so the object has one identity.
    if (iid == IUnknown::iid || iid == IQXFileAccess::iid) return static_cast<IQXFileAccess*>(this);
    if (iid == IQXFileStatQuery::iid) return static_cast<IQXFileStatQuery*>(this);
    if (iid == IQXRequestHolder::iid) return static_cast<IQXRequestHolder*>(this);
    if (iid == IQXHTTPObjectReuse::iid) return static_cast<IQXHTTPObjectReuse*>(this);
    if (iid == IQXRequestTimeout::iid) return static_cast<IQXRequestTimeout*>(this);
    return nullptr;
  }

 private:
  // The exchange runs in a later delivery, never inside Open or Reopen.
  void Start(bool reused) {
    // Taking a new number first makes the latest start win: two Opens in a row take 1 and 2, and
    // the first delivery finds 2 and does nothing.
    const uint64_t generation = ++generation_;
    ComPtr<HttpFile> self = ComPtr<HttpFile>::Share(this);
    host_.Loop().Post([self, generation, reused] {
      if (self->generation_ == generation) self->Run(reused);
    });
  }

  void Run(bool reused) {
    HttpExchange record;
    record.url = request_->Url();
    record.reused = reused;
    record.requestHeaders = devhost::net::HeaderLines(request_->RequestHeaders().Get());
    HttpReply reply = HttpGet(record.url, record.requestHeaders);
    HRESULT result = TransportResult(reply.transport);
    // A transport failure outranks the status: a connection lost after a 200 stays a lost
    // connection, though the headers are still passed on below.
    if (QX_SUCCEEDED(result) && reply.status > 0) {
      result = devhost::net::OpenResultForStatus(static_cast<uint32_t>(reply.status));
    }
    if (reply.status > 0) {
      ComPtr<IQXValues> list = devhost::net::ResponseHeaderList(
          host_.Unknown(), reply.headers, static_cast<uint32_t>(reply.status));
      ComPtr<devhost::Values> headers = devhost::Values::From(list.Get());
      // The hook runs after the result was derived from the status, so changing headers here
      // cannot alter it.
      if (headers && log_ && log_->rewriteResponse) log_->rewriteResponse(*headers);
      request_->SetResponseHeaders(list.Get());
    } else {
      // Clears headers that an earlier exchange may have left on the same request.
      request_->SetResponseHeaders(nullptr);
    }
    body_ = reply.body;
    readAt_ = 0;
    hasLength_ = reply.hasLength;
    length_ = reply.length;
    record.status = reply.status;
    record.result = result;
    record.body = reply.body;
    record.chunked = reply.chunked;
    if (log_) log_->exchanges.push_back(record);
    // Body, length, headers and log entry are all in place by now, since the handler may use them
    // from inside OpenComplete. The local reference again covers a Close made there.
    ComPtr<IQXFileResponse> response = response_;
    if (response) response->OpenComplete(result);
  }

  devhost::HostContext& host_;
  // Not owned and may be null; it must outlive the files that write to it.
  HttpFileSystemLog* log_;
  ComPtr<devhost::RequestInfo> request_;
  ComPtr<IQXFileResponse> response_;
  // Raised by Start, Close and PrepareReuse; queued work compares its copy before acting.
  uint64_t generation_ = 0;
  std::string body_;
  size_t readAt_ = 0;
  bool hasLength_ = false;
  uint64_t length_ = 0;
  uint32_t hint_ = 0;
  uint32_t timeout_ = 0;
};

class FileSystem final : public devhost::net::FileSystemPlugin {
 public:
  FileSystem(devhost::HostContext& host, HttpFileSystemLog* log)
      : FileSystemPlugin("Win32HttpFileSystem", devhost::ObjectRole::kCounted,
                         "Win32 test host: HTTP over WinSock", 1),
        host_(host),
        log_(log) {}

  HRESULT QXCALL AttachContext(IUnknown* context) override {
    return context ? QX_S_OK : QX_E_INVALIDARG;
  }
  // The cast names one base, as the file object inherits IUnknown through several interfaces.
  HRESULT QXCALL CreateFileObject(IUnknown** object) override {
    if (!object) return QX_E_POINTER;
    *object = static_cast<IQXFileAccess*>(NewObject<HttpFile>(host_, log_));
    return QX_S_OK;
  }

 private:
  devhost::HostContext& host_;
  HttpFileSystemLog* log_;
};

}  // namespace

IUnknown* NewSocketHttpFileSystem(devhost::HostContext& host, HttpFileSystemLog* log) {
  return static_cast<IQXPlugin*>(NewObject<FileSystem>(host, log));
}

}  // namespace win32host
