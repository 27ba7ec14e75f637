/*
 * Plays an HTTP file system from prepared replies and records what the reader asks of it. The
 * plug-in creates file objects; each Open or Reopen goes through Start, which logs the request,
 * takes the next reply at once and schedules OpenComplete on the host loop. Read and Stat then
 * work on that reply and complete through Deliver, also on the loop. The file objects share the
 * ScriptedFileSystem for replies, counters and logs. A generation number, raised by every start,
 * PrepareReuse and Close, makes completions that are already queued fall away.
 */
#include "devhost/scripted/ScriptedFileSystem.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "devhost/ComObject.h"
#include "devhost/EventLoop.h"
#include "devhost/HostContext.h"
#include "devhost/Ids.h"
#include "devhost/http/FileSystemGlue.h"
#include "devhost/http/FileSystemPlugin.h"
#include "devhost/stubs/FileSystem.h"
#include "host/PluginInterfaces.h"

namespace devhost {
namespace {

// One block of zeros, at least size bytes, shared by every scripted file:
// the bytes of a reply's zero tail are lent from it.
std::vector<char>& ZeroBlock(size_t size) {
  // The block only grows and is never destroyed. Growing may move its storage, so no chunk may
  // still point into it when the next one is lent.
  static auto* block = new std::vector<char>;
  if (block->size() < size) block->resize(size, '\0');
  return *block;
}

// A chunk whose bytes belong to someone else until MakeOwn (or a change of
// its content) copies them.
class LentChunk final : public ComObject<ByteBufferStub> {
 public:
  LentChunk(char* bytes, uint32_t size) : ComObject("LentChunk"), bytes_(bytes), size_(size) {}

  // True when someone besides the caller's one reference holds the chunk.
  bool Held() {
    // Release returns the count that remains, so the pair reads it without changing it: 1 is the
    // caller's own reference, 2 means one more holder.
    AddRef();
    return Release() > 1;
  }
  void MakeOwn() {
    // After SetBytes or SetSize the chunk already owns its bytes, and a second copy is not needed.
    if (!lent_) return;
    own_.assign(bytes_, bytes_ + size_);
    own_.push_back('\0');
    bytes_ = own_.data();
    lent_ = false;
  }

  HRESULT QXCALL SetBytes(const void* data, uint32_t length) override {
    if (!data && length) return QX_E_INVALIDARG;
    // Filling a separate vector before the swap lets data point into this chunk's own present
    // bytes. The extra byte is a terminating zero that size_ does not count.
    std::vector<char> next(static_cast<size_t>(length) + 1, '\0');
    if (length) std::memcpy(next.data(), data, length);
    own_.swap(next);
    bytes_ = own_.data();
    size_ = length;
    lent_ = false;
    return QX_S_OK;
  }
  HRESULT QXCALL SetSize(uint32_t size) override {
    // Lent storage is shared, so the bytes are copied out before their length changes.
    MakeOwn();
    own_.resize(static_cast<size_t>(size) + 1, '\0');
    // Shrinking from 5 to 3 keeps 4 bytes, the last of them old content, so the terminator is
    // written again.
    own_.back() = '\0';
    bytes_ = own_.data();
    size_ = size;
    return QX_S_OK;
  }
  uint32_t QXCALL GetSize() override { return size_; }
  char* QXCALL GetBytes() override { return bytes_; }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid || iid == kIID_ByteBuffer) return static_cast<IQXByteBuffer*>(this);
    return nullptr;
  }

 private:
  char* bytes_;
  uint32_t size_;
  bool lent_ = true;
  std::vector<char> own_;
};

// One file object, usable for several requests in a row: SetRequest, Open, then Reads and Stats,
// then PrepareReuse and Reopen. Close is final, since closed_ is never cleared.
class ScriptedFile final : public ComObject<FileAccessStub, IQXRequestHolder, IQXHTTPObjectReuse,
                                            RequestTimeoutStub, IQXFileStatQuery> {
 public:
  ScriptedFile(std::shared_ptr<ScriptedFileSystem> fs, EventLoop* loop)
      : ComObject("ScriptedFile"),
        fs_(std::move(fs)),
        loop_(loop),
        offerReuse_(fs_->offerReuse),
        offerHolder_(fs_->offerRequestHolder) {
    ++fs_->fileObjectsCreated;
    ++fs_->live_;
  }
  ~ScriptedFile() override { --fs_->live_; }

  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid) return static_cast<IQXFileAccess*>(this);
    if (iid == IQXFileAccess::iid) return static_cast<IQXFileAccess*>(this);
    if (iid == IQXRequestHolder::iid && offerHolder_) return static_cast<IQXRequestHolder*>(this);
    if (iid == IQXHTTPObjectReuse::iid && offerReuse_)
      return static_cast<IQXHTTPObjectReuse*>(this);
    if (iid == IQXRequestTimeout::iid) return static_cast<IQXRequestTimeout*>(this);
    if (iid == IQXFileStatQuery::iid) return static_cast<IQXFileStatQuery*>(this);
    return nullptr;
  }

  // IQXFileAccess
  HRESULT QXCALL Open(uint32_t, IQXFileResponse* response) override {
    if (!response || !request_ || closed_) return QX_E_FAIL;
    response_ = ComPtr<IQXFileResponse>::Share(response);
    ++fs_->opens;
    Start(net::RequestURL(request_.Get()), net::RequestHeaders(request_.Get()).Get(), false);
    return QX_S_OK;
  }
  HRESULT QXCALL Close() override {
    if (closed_) return QX_S_OK;
    // Counted before the state changes; inCallback_ is above zero only while a completion of this
    // object is on the stack.
    if (inCallback_ > 0) ++fs_->closesInsideCallback;
    closed_ = true;
    // Completions queued under the old number find a mismatch and do nothing.
    ++generation_;
    ++fs_->fileObjectsClosed;
    response_.Reset();
    return QX_S_OK;
  }
  HRESULT QXCALL Read(uint32_t count) override {
    if (closed_ || !opened_) return QX_E_FAIL;
    // The limit counts the recorded Reads of all file objects together, and a Read beyond it is
    // not recorded.
    if (fs_->readLimit >= 0 && static_cast<int64_t>(fs_->reads.size()) >= fs_->readLimit) {
      return QX_E_FAIL;
    }
    fs_->reads.push_back(count);
    const bool refused =
        reply_.refuseReadAt >= 0 && static_cast<int64_t>(offset_) >= reply_.refuseReadAt;
    // With completeRefused the Read is still queued below and its refusal returned at the end, so
    // the caller sees both.
    if (refused && !reply_.completeRefused) return reply_.readRefusal;
    Deliver([this, count]() {
      if (reply_.failReadAt >= 0 && static_cast<int64_t>(offset_) >= reply_.failReadAt) {
        response_->ReadComplete(reply_.readFailure, nullptr);
        return;
      }
      size_t want = count;
      // With a 5-byte body and chunkSizes {3, 0}, three Reads of 10 deliver 3, 0 and 2 bytes.
      if (reads_ < reply_.chunkSizes.size())
        want = std::min<size_t>(want, reply_.chunkSizes[reads_]);
      ++reads_;
      const size_t total = reply_.body.size() + static_cast<size_t>(reply_.zeroTail);
      size_t end = reply_.ignoreReadCount ? total : std::min(total, offset_ + want);
      // Cuts the chunk at the failure point: with failReadAt 4, a Read of 8 from offset 0 delivers
      // at most 4 bytes and the next Read fails.
      if (reply_.failReadAt >= 0) end = std::min(end, static_cast<size_t>(reply_.failReadAt));
      // At the end of the reply n is 0, and the Read succeeds with an empty chunk.
      const size_t n = end > offset_ ? end - offset_ : 0;
      if (reply_.zeroTail > 0) {
        DeliverLent(n);
        return;
      }
      ComPtr<IQXByteBuffer> chunk =
          net::NewBuffer(fs_->Context(), reply_.body.data() + offset_, static_cast<uint32_t>(n));
      // Moved on before the callback, because a Read made from inside it compares offset_ with
      // refuseReadAt at once.
      offset_ += n;
      response_->ReadComplete(chunk ? QX_S_OK : QX_E_OUTOFMEMORY, chunk.Get());
    });
    return refused ? reply_.readRefusal : QX_S_OK;
  }
  HRESULT QXCALL Write(IQXByteBuffer* bytes) override {
    if (closed_ || !bytes) return QX_E_FAIL;
    fs_->writes.emplace_back(bytes->GetBytes() ? bytes->GetBytes() : "", bytes->GetSize());
    return QX_S_OK;
  }
  HRESULT QXCALL SetHint(uint32_t code) override {
    fs_->hints.push_back(code);
    return QX_S_OK;
  }

  // IQXRequestHolder
  HRESULT QXCALL SetRequest(IQXRequestInfo* request) override {
    request_ = ComPtr<IQXRequestInfo>::Share(request);
    return QX_S_OK;
  }
  HRESULT QXCALL GetRequest(IQXRequestInfo** request) override {
    if (!request) return QX_E_POINTER;
    request_.CopyTo(request);
    return request_ ? QX_S_OK : QX_E_FAIL;
  }

  // IQXHTTPObjectReuse
  HRESULT QXCALL PrepareReuse() override {
    // Drops completions still queued for the old request. The response and the request object
    // stay, since Reopen takes neither as an argument.
    ++generation_;
    opened_ = false;
    return QX_S_OK;
  }
  HRESULT QXCALL Reopen(const char* url, IQXValues* headers, uint32_t) override {
    if (closed_ || !response_ || !request_) return QX_E_FAIL;
    // A scripted refusal comes before anything is recorded, so it uses up no reply.
    if (QX_FAILED(fs_->reopenResult)) return fs_->reopenResult;
    ++fs_->reopens;
    net::SetRequestURL(request_.Get(), url);
    net::SetRequestHeadersOf(request_.Get(), headers);
    Start(url ? url : "", headers, true);
    return QX_S_OK;
  }

  // IQXRequestTimeout
  HRESULT QXCALL SetTimeout(uint32_t seconds) override {
    ++fs_->timeouts;
    fs_->lastTimeout = seconds;
    return QX_S_OK;
  }

  // IQXFileStatQuery
  HRESULT QXCALL Stat(IQXFileStatResponse* response) override {
    if (closed_ || !opened_ || !response) return QX_E_FAIL;
    ComPtr<IQXFileStatResponse> target = ComPtr<IQXFileStatResponse>::Share(response);
    // A 3-byte body with a zero tail of 5 reports 8, unless announcedLength is 0 or more and
    // replaces it.
    const uint64_t size = reply_.announcedLength < 0
                              ? reply_.body.size() + reply_.zeroTail
                              : static_cast<uint64_t>(reply_.announcedLength);
    if (QX_FAILED(reply_.statRefusal) && !reply_.completeRefused) return reply_.statRefusal;
    const HRESULT status = reply_.statStatus;
    Deliver([target, size, status]() { target->StatComplete(status, size, 0, 0, 0, 0); });
    return QX_FAILED(reply_.statRefusal) ? reply_.statRefusal : QX_S_OK;
  }

 private:
  // The next n bytes of a reply with a zero tail: the body's bytes among
  // them copied in front of the shared zeros, lent for the call.
  void DeliverLent(size_t n) {
    // With a 3-byte body at offset 0 and n of 10, 3 bytes come from the body and 7 from the zeros;
    // from offset 3 on nothing is copied.
    const size_t fromBody =
        offset_ < reply_.body.size() ? std::min(n, reply_.body.size() - offset_) : 0;
    std::vector<char>& block = ZeroBlock(n + 1);
    if (fromBody > 0) std::memcpy(block.data(), reply_.body.data() + offset_, fromBody);
    ComPtr<LentChunk> chunk =
        ComPtr<LentChunk>::Adopt(NewObject<LentChunk>(block.data(), static_cast<uint32_t>(n)));
    offset_ += n;
    response_->ReadComplete(QX_S_OK, chunk.Get());
    // A chunk kept past the call must get its own copy before the body's bytes are wiped below and
    // before the block is filled or grown again.
    if (chunk->Held()) {
      ++fs_->chunksKept;
      chunk->MakeOwn();
    }
    // Restores the rule that the shared block holds only zeros between calls.
    if (fromBody > 0) std::memset(block.data(), 0, fromBody);
  }

  void Start(const std::string& url, IQXValues* headers, bool reopened) {
    ++generation_;
    ScriptedRequest recorded;
    recorded.url = url;
    recorded.headers = net::HeaderLines(headers);
    recorded.reopened = reopened;
    fs_->requests.push_back(std::move(recorded));
    // Taken now and not at completion, so replies are matched to requests in the order of the
    // calls, whatever their delays.
    reply_ = fs_->NextReply(url);
    offset_ = 0;
    reads_ = 0;
    opened_ = false;
    // Clears what an earlier reply left, so that a reused request does not show old headers while
    // the new open is pending.
    net::SetResponseHeaders(request_.Get(), nullptr);

    const uint64_t generation = generation_;
    // Keeps this object alive until the loop has run or dropped the callback, which uses the raw
    // this.
    ComPtr<IQXFileAccess> self = ComPtr<IQXFileAccess>::Share(this);
    auto complete = [this, self, generation]() {
      // Example: Open runs under generation 1, PrepareReuse makes it 2 and Reopen 3, so a delayed
      // completion of the Open no longer fires.
      if (generation != generation_ || closed_ || !response_) return;
      HRESULT status = reply_.openFailure;
      if (QX_SUCCEEDED(status)) {
        if (!reply_.withoutHeaders) {
          net::SetResponseHeaders(
              request_.Get(),
              net::ResponseHeaderList(fs_->Context(), reply_.headers, reply_.status).Get());
        }
        // The headers are already set at this point, so they can be read even when the status
        // turns into a failed open.
        status = net::OpenResultForStatus(reply_.status);
      }
      // Set before the callback, so that Read and Stat are accepted from inside OpenComplete.
      opened_ = QX_SUCCEEDED(status);
      ++inCallback_;
      response_->OpenComplete(status);
      --inCallback_;
    };
    if (reply_.openDelayMs > 0) {
      loop_->AddTimer(reply_.openDelayMs, complete);
    } else {
      // Even without a delay the completion goes through the loop, so OpenComplete never runs
      // inside Open or Reopen.
      loop_->Post(complete);
    }
  }

  // Runs fn on the loop unless the object was closed or restarted meanwhile.
  template <class F>
  void Deliver(F fn) {
    const uint64_t generation = generation_;
    ComPtr<IQXFileAccess> self = ComPtr<IQXFileAccess>::Share(this);
    loop_->Post([this, self, generation, fn]() {
      if (generation != generation_ || closed_ || !response_) return;
      // No reference is taken on the response for the call: the plug-in must
      // keep itself alive when it closes this object from inside a callback.
      ++inCallback_;
      fn();
      --inCallback_;
    });
  }

  std::shared_ptr<ScriptedFileSystem> fs_;
  EventLoop* loop_ = nullptr;
  // Fixed at creation: changing the file system's offer flags later affects only objects made
  // afterwards.
  const bool offerReuse_;
  const bool offerHolder_;
  ComPtr<IQXRequestInfo> request_;
  ComPtr<IQXFileResponse> response_;
  ScriptedReply reply_;
  size_t offset_ = 0;
  size_t reads_ = 0;  // Reads served of the current reply
  bool opened_ = false;
  bool closed_ = false;
  uint64_t generation_ = 0;
  int inCallback_ = 0;  // depth of this object's completion callbacks running
};

// Factory for the file objects. AttachContext must have found the loop before CreateFileObject can
// succeed.
class ScriptedPlugin final : public net::FileSystemPlugin {
 public:
  explicit ScriptedPlugin(std::weak_ptr<ScriptedFileSystem> fs)
      : FileSystemPlugin("ScriptedPlugin", ObjectRole::kService, "scripted http file system", 0),
        fs_(std::move(fs)) {}

  HRESULT QXCALL AttachContext(IUnknown* context) override {
    if (!context) return QX_E_INVALIDARG;
    loop_ = net::LoopOfContext(context);
    return loop_ ? QX_S_OK : QX_E_FAIL;
  }

  HRESULT QXCALL CreateFileObject(IUnknown** object) override {
    if (!object) return QX_E_POINTER;
    *object = nullptr;
    std::shared_ptr<ScriptedFileSystem> fs = fs_.lock();
    if (!fs || !loop_) return QX_E_FAIL;
    ScriptedFile* file = new ScriptedFile(fs, loop_);
    *object = static_cast<IQXFileAccess*>(file);
    // This reference is the caller's to release.
    file->AddRef();
    return QX_S_OK;
  }

 private:
  // Weak, so the plug-in does not keep the script alive; once its last owner is gone,
  // CreateFileObject fails.
  std::weak_ptr<ScriptedFileSystem> fs_;
  EventLoop* loop_ = nullptr;
};

}  // namespace

const std::string* ScriptedRequest::Header(const std::string& name) const {
  // When a header was sent twice, the first one wins.
  for (const auto& h : headers) {
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return &h.second;
  }
  return nullptr;
}

ScriptedReply ScriptedFileSystem::NextReply(const std::string& url) {
  // Queued replies come first; the responder is asked only when the queue is empty.
  if (replies_.empty()) return responder ? responder(url) : ScriptedReply();
  ScriptedReply reply = std::move(replies_.front());
  replies_.pop_front();
  return reply;
}

std::shared_ptr<ScriptedFileSystem> ScriptedFileSystem::Register(IUnknown* context) {
  // The plug-in holds this only weakly, so the caller must keep the returned pointer for as long
  // as files are to be created.
  auto fs = std::make_shared<ScriptedFileSystem>();
  fs->context_ = context;
  // The scripted file system takes the place of every file system the
  // context had (the libcurl one among them).
  HostContext* host = HostContext::FromUnknown(context);
  // Has to come before the registrations below, or it would remove them as well.
  if (host) host->Locator().Clear();
  ComPtr<IQXPlugin> plugin = ComPtr<IQXPlugin>::Share(new ScriptedPlugin(fs));
  net::RegisterFileSystemPlugin(context, "http", plugin.Get());
  net::RegisterFileSystemPlugin(context, "https", plugin.Get());
  return fs;
}

}  // namespace devhost
