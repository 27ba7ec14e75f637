// QXCloudProtocol: one exchange with the cloud REST service at a time, over
// an HTTP file object of the host's "http" file-system plug-in.
//
// A derived class calls Reset, fills in the request URL, the method selector
// and the request kind, and calls SendRequest. The headers are built and
// signed here, the reply body is read in chunks of at most 2 MiB into the
// reply text, and OnReplyComplete hands over to the derived class. Nothing
// here waits: every step runs on a host callback, one at a time.
//
// Layout of the first table of operations (the IQXCallback face, at offset 0
// of the object). Only slots 0 to 3 are ever called by the host; the slots
// after them are this plug-in's own and are reached only through C++ virtual
// calls, so their numbering never crosses a binary boundary:
//
//   slot  MSVC  Itanium (GCC, Clang, MinGW)
//   0-2   IUnknown (QueryInterface, AddRef, Release)
//   3     Run
//   4     ~QXCloudProtocol   (Itanium: 4 complete, 5 deleting destructor)
//   5     Reset              (Itanium: 6)
//   6     OnResponseHeaders  (Itanium: 7)
//   7     OnRequestFailed    (Itanium: 8)
//   8     OnReplyComplete    (Itanium: 9)
//   9     ReportError        (Itanium: 10)
//
// The declaration order below fixes this order. Only slots 0 to 3 matter
// to the host; tests/transport checks them on the Itanium ABI
// (CloudProtocolLayout), the plug-in's own slots are free to move.
#pragma once

#include <cstdint>

#include "host/ComPtr.h"
#include "host/FileSystem.h"
#include "host/PluginInterfaces.h"
#include "support/CQXByteString.h"
#include "support/ComImpl.h"

struct cJSON;

// Largest read asked of the file object at a time.
constexpr uint32_t kCloudChunkSize = 0x200000;  // 2 MiB
// StatComplete's "no length announced".
constexpr uint64_t kCloudNoLength = 0x00000000FFFFFFFFull;
// Largest reply body kept. A places reply is a small JSON object (a few
// kilobytes), but the transaction must read whole any reply its 2 MiB chunk
// arithmetic is built for, such as 5 MiB read as 2 + 2 + 1 MiB. 8 MiB, the
// first power of two above that, admits it with room to spare while bounding
// what one misbehaving server can make a 32-bit host hold: the reply text
// plus the one chunk in flight stays at 10 MiB, and even 8 MiB of tiny
// array items ("[0,0,...") parses into less than 200 MiB of cJSON nodes on
// 32 bits.
constexpr uint64_t kCloudMaxReplySize = 8ull * 1024 * 1024;
// The reply (announced or received) is larger than kCloudMaxReplySize:
// HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE).
constexpr HRESULT QX_E_REPLY_TOO_LARGE = static_cast<HRESULT>(0x800700DFu);

// Method selectors.
constexpr uint32_t kCloudMethodGet = 0;
constexpr uint32_t kCloudMethodPost = 1;
constexpr uint32_t kCloudMethodDelete = 2;
constexpr uint32_t kCloudMethodPut = 3;

// The exchange itself; the object the host sees is a class made of it with
// ComImpl (QXWherewitProtocol), which gives it its IUnknown: slots [0]-[2].
class QXCloudProtocol : public IQXCallback, public IQXFileResponse, public IQXFileStatResponse {
 public:
  // The faces of every transaction: IUnknown is the IQXCallback face.
  using Faces = ComFaces<ComFace<IUnknown, IQXCallback>, ComFace<IQXCallback>,
                         ComFace<IQXFileResponse>, ComFace<IQXFileStatResponse>>;

  QXCloudProtocol() noexcept;
  QXCloudProtocol(const QXCloudProtocol&) = delete;
  QXCloudProtocol& operator=(const QXCloudProtocol&) = delete;

  // [3] The scheduled chunk read.
  HRESULT QXCALL Run() override;

  // [4] Close, then the strings go with the members.
  virtual ~QXCloudProtocol();
  // [5] Clears the state of the previous request; returns 0. Declared with
  // the host calling convention so that a derived class's IQXWherewit Reset
  // (same name and arguments) is one and the same operation.
  virtual HRESULT QXCALL Reset();
  // [6] The request opened; starts the stat of the reply.
  virtual void OnResponseHeaders(IQXValues* headers);
  // [7] The request failed to open: failure properties, the host's cloud
  // error sink, ReportError.
  virtual void OnRequestFailed(IQXValues* headers);
  // [8] The whole reply has been read; does nothing here.
  virtual void OnReplyComplete();
  // [9] The failure hook; does nothing here.
  virtual void ReportError();

  // IQXFileResponse
  HRESULT QXCALL OpenComplete(HRESULT status) override;
  HRESULT QXCALL CloseComplete(HRESULT status) override;
  HRESULT QXCALL ReadComplete(HRESULT status, IQXByteBuffer* chunk) override;
  HRESULT QXCALL WriteComplete(HRESULT status) override;
  HRESULT QXCALL SeekComplete(HRESULT status) override;
  // IQXFileStatResponse
  HRESULT QXCALL StatComplete(HRESULT status, uint64_t size, uint32_t, uint32_t, uint32_t,
                              uint32_t) override;

  // E_INVALIDARG without a context or a base URL; E_OUTOFMEMORY when the
  // base URL cannot be copied; the failure of the context's object factory
  // or event scheduler query (a transaction without them could never issue
  // or read a request).
  HRESULT Init(IUnknown* context, const char* baseURL, uint32_t timeout);
  // Issues the request; on success the next event is OpenComplete. A failure
  // produces no callback.
  HRESULT SendRequest();
  // Safe more than once; afterwards every callback returns at once.
  HRESULT Close();

  // Observers for the development host's tests.
  HRESULT Status() const { return status_; }
  bool IsClosed() const { return closed_ != 0; }
  uint64_t AnnouncedLength() const { return announcedLength_; }
  uint64_t BytesReceived() const { return bytesReceived_; }
  uint32_t ReadSize() const { return readSize_; }
  const CQXByteString& ReplyText() const { return replyText_; }
  const CQXByteString& RequestURL() const { return requestURL_; }
  bool ReuseDisabled() const { return reuseDisabled_ != 0; }
  IQXFileAccess* FileObject() const { return fileObject_.Get(); }

 protected:
  // The keep-alive idiom of ComImpl for this base, which cannot name the
  // final class: `const ComPtr<IQXCallback> self = KeepAlive();` in every
  // callback, since a sink may release the last outside reference, or close
  // the transaction, while the callback runs.
  ComPtr<IQXCallback> KeepAlive() noexcept {
    return ComPtr<IQXCallback>::Share(static_cast<IQXCallback*>(this));
  }
  // Hint and timeout of the request, before every Open or Reopen.
  void ApplyFileOptions();
  // Schedules Run after delay (a pending one is cancelled first); false when
  // the scheduler took nothing.
  bool ScheduleRead(uint32_t delay);
  // Cancels a scheduled Run, if any.
  void CancelRead();
  // Ends the exchange as failed with status: no further read, ReportError.
  void EndWithFailure(HRESULT status);
  // Closes, releases and forgets the file object.
  void DropFileObject();
  // Frees the JSON root, if any.
  void FreeJsonRoot();

  int32_t closed_ = 0;
  HRESULT status_ = 0;
  ComPtr<IUnknown> context_;
  ComPtr<IQXObjectFactory> factory_;
  ComPtr<IQXEventScheduler> scheduler_;
  ComPtr<IQXFileAccess> fileObject_;
  ComPtr<IQXValues> extraHeaders_;
  ComPtr<IQXValues> failureProperties_;
  ComPtr<IQXByteBuffer> requestBody_;
  uint64_t announcedLength_ = 0;
  uint32_t readSize_ = 0;
  uint64_t bytesReceived_ = 0;
  CQXByteString baseURL_;
  CQXByteString requestURL_;
  CQXByteString replyText_;
  cJSON* jsonRoot_ = nullptr;
  uint32_t requestKind_ = 0;
  uint32_t methodSelector_ = kCloudMethodGet;
  int32_t reuseDisabled_ = 0;
  uint32_t timeout_ = 30;
  // "config.DebugLevel", read at Init: the level of the failure traces.
  uint32_t debugLevel_ = 0;
  uint32_t readHandle_ = 0;
  // Largest reply kept (kCloudMaxReplySize; tests of the chunk arithmetic
  // raise it).
  uint64_t replyLimit_ = kCloudMaxReplySize;
  // Counts Reset calls, so that a callback can tell that a new exchange
  // began inside a call it made.
  uint32_t exchange_ = 0;
  // The exchange has had its one outcome (completion or failure), or none
  // is in flight: whatever the file object still delivers for it is
  // ignored, so that a host that refuses a call and completes it anyway
  // cannot make a second report.
  int32_t ended_ = 1;
  // A zero byte has been seen in the reply: the text ends there, and later
  // chunks are counted but add no text.
  int32_t textEnded_ = 0;
  // A failure decided inside one of the file object's own callbacks and
  // reported from Run, after that callback has returned (0: none).
  HRESULT deferredFailure_ = 0;

 private:
  // The reply grew past kCloudMaxReplySize. Called inside the file object's
  // StatComplete or ReadComplete, which must not close the object it is
  // running on: Run drops the file object afterwards, so that the host stops
  // fetching, and ends the exchange as a failure.
  void FailTooLarge();
};
