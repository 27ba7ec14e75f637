/*
 * Answers a plug-in's HTTP requests from a PlacesService, with the network's pacing played out on
 * the EventLoop. Locator hands out a FileSystemPlugin, which makes one FileObject per request. A
 * FileObject expects SetRequest, Open, Reads one at a time, then Close. Open fetches the whole
 * reply at once but posts timed arrivals that release the body bit by bit. The objects share one
 * HttpLog, reached by raw pointer like the loop and the service, so all three must outlive them.
 */
#include "HttpFiles.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace docshost {
namespace {

constexpr uint32_t kBytesPerArrival = 40;
constexpr uint32_t kLargestRead = 2u * 1024 * 1024;

// "Sun, 06 Nov 1994 08:49:37 GMT" for the current time, without the C
// library's time zone functions.
std::string HttpDateNow() {
  const long long t = static_cast<long long>(std::time(nullptr));
  long long days = t / 86400;
  const long long secs = t % 86400;
  static const char* const wd[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char* const mon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Day 0, 1 January 1970, was a Thursday, which is why the table starts there: day 8 gives 8 % 7
  // = 1, a Friday.
  const char* weekday = wd[days % 7];
  // Civil date from days since 1970 (Howard Hinnant's algorithm).
  days += 719468;
  // Years are counted from March here, so that a leap day falls at the end of one. Day 0 traced:
  // days is 719468, era 4, doe 135080, yoe 369, y 1969, doy 306, mp 10, and so d 1 and m 1.
  const long long era = days / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long d = doy - (153 * mp + 2) / 5 + 1;
  const long long m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so the calendar year is one more:
  // 1969 becomes 1970 for day 0.
  if (m <= 2) ++y;
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", weekday,
                static_cast<int>(d), mon[m - 1], static_cast<int>(y), static_cast<int>(secs / 3600),
                static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  return text;
}

// One request and its streamed reply. Two cursors run over body_, with delivered_ <= arrived_ <=
// body_.size(): bytes before delivered_ have been handed over, and those up to arrived_ may be
// read. A nonzero pendingRead_ is the count of a Read still waiting for bytes.
class FileObject : public Object<FileObject, IQXFileAccess, IQXRequestHolder, IQXFileStatQuery> {
 public:
  FileObject(EventLoop* loop, const PlacesService* service, HttpLog* log, int serial)
      : Object("FileObject"), loop_(loop), service_(service), log_(log), serial_(serial) {}

  void* Face(const QXGUID& iid) {
    if (Is(iid, QXIID_IUnknown) || Is(iid, QXIidOf<IQXFileAccess>())) {
      return static_cast<IQXFileAccess*>(this);
    }
    if (Is(iid, QXIidOf<IQXRequestHolder>())) return static_cast<IQXRequestHolder*>(this);
    if (Is(iid, QXIidOf<IQXFileStatQuery>())) return static_cast<IQXFileStatQuery*>(this);
    // Counted for the log, yet refused like any other unknown interface.
    if (Is(iid, QXIidOf<IQXHTTPObjectReuse>())) ++log_->reusesAsked;
    Note("a file object was asked for " + IidName(iid) + " (not offered)");
    return nullptr;
  }

  // Calls the service synchronously, publishes the response headers, queues the body's arrivals
  // and then reports through OpenComplete. An HTTP error reaches the caller only through
  // OpenComplete and the headers, since Open itself still returns QX_S_OK.
  HRESULT QXCALL Open(uint32_t mode, IQXFileResponse* response) override {
    ++log_->opens;
    if (!response) return QX_E_POINTER;
    // A wrong mode is reported, but the request goes ahead.
    if (mode != 5) Problem("Open with mode " + std::to_string(mode) + ", not 5");
    RequestInfo* info = RequestInfo::Of(request_.Get());
    if (!info) {
      Problem("Open before SetRequest");
      return QX_E_FAIL;
    }
    response_ = ComPtr<IQXFileResponse>::Share(response);
    const PlacesReply reply = (*service_)(info->Url(), info->RequestHeaders());
    ComPtr<Values> headers = Make<Values>();
    headers->PutString("Date", HttpDateNow());
    headers->PutString("Content-Type", "application/json; charset=utf-8");
    headers->SetInteger("_statuscode", static_cast<uint32_t>(reply.status));
    if (!reply.retryAfter.empty()) headers->PutString("Retry-After", reply.retryAfter);
    // Set before OpenComplete can run, so the callback can already fetch the status code and
    // headers from the request info.
    info->ResponseHeaders() = headers;
    body_ = reply.body;
    // A reply of 429 becomes QX_E_HTTP_STATUS_BASE + 429, and anything below 400 counts as
    // success. The sum is done unsigned to keep clear of signed overflow.
    const HRESULT status = reply.status >= 400
                               ? static_cast<HRESULT>(static_cast<uint32_t>(QX_E_HTTP_STATUS_BASE) +
                                                      static_cast<uint32_t>(reply.status))
                               : QX_S_OK;
    if (QX_SUCCEEDED(status)) {
      // The body comes in over the following milliseconds.
      const ComPtr<FileObject> self = ComPtr<FileObject>::Share(this);
      // Rounded up so that a short tail gets its own arrival: 100 bytes give 139 / 40 = 3, due 1,
      // 2 and 3 ms from now. An empty body gives none, and the first Read then finds the end at
      // once.
      const size_t arrivals = (body_.size() + kBytesPerArrival - 1) / kBytesPerArrival;
      for (size_t i = 0; i < arrivals; ++i) {
        loop_->Post(static_cast<uint32_t>(i + 1), [self] { self->Arrive(); });
      }
    }
    // Must come before OpenComplete, since the callback may call Read straight away and Read
    // refuses a file object that is not opened.
    opened_ = true;
    // Odd serials complete inside Open and even ones from the loop, so a plug-in that makes
    // several file objects meets both orders.
    if (serial_ % 2 == 1) {
      response->OpenComplete(status);  // inside the call: the docs allow it
    } else {
      const ComPtr<FileObject> self = ComPtr<FileObject>::Share(this);
      // Due at once, and so ahead of the first arrival at 1 ms, even though it is queued after it.
      // Close may have run by then, hence the test of response_. The local copy keeps the response
      // alive if OpenComplete itself calls Close.
      loop_->Post(0, [self, status] {
        if (self->response_) {
          const ComPtr<IQXFileResponse> r = self->response_;
          r->OpenComplete(status);
        }
      });
    }
    return QX_S_OK;
  }
  HRESULT QXCALL Reserved4() override { return QX_E_NOTIMPL; }
  // Letting go of the response stops further callbacks: a waiting Read is forgotten, and arrivals
  // still in the loop see closed_ and do nothing.
  HRESULT QXCALL Close() override {
    ++log_->closes;
    closed_ = true;
    response_ = nullptr;
    pendingRead_ = 0;
    return QX_S_OK;
  }
  // Allows one outstanding Read at a time. The answer goes through ReadComplete, which may run
  // before Read returns, so callers must be ready for that nesting.
  HRESULT QXCALL Read(uint32_t count) override {
    log_->readCounts.push_back(count);
    if (!opened_ || closed_ || !response_) {
      Problem("Read on a file object that is not open");
      return QX_E_FAIL;
    }
    if (pendingRead_) {
      Problem("Read while a Read is still unanswered");
      return QX_E_FAIL;
    }
    if (count == 0 || count > kLargestRead) {
      Problem("Read(" + std::to_string(count) + ") outside 1..2 MiB");
    }
    // Answers at once when unread bytes are there, or when the whole body has arrived. In the
    // second case with nothing left, Deliver sends the empty chunk that marks the end.
    if (delivered_ < arrived_ || arrived_ == body_.size()) {
      ++log_->readsAnsweredInside;
      Deliver(count, QX_S_OK);
    } else {
      pendingRead_ = count;  // nothing has arrived yet: answered when it does
    }
    return QX_S_OK;
  }
  HRESULT QXCALL Write(IQXByteBuffer*) override {
    Problem("Write on a GET");
    return QX_E_NOTIMPL;
  }
  HRESULT QXCALL Reserved8() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL SetHint(uint32_t code) override {
    Problem("SetHint(" + std::to_string(code) + ") on a GET");
    return QX_S_OK;
  }

  HRESULT QXCALL SetRequest(IQXRequestInfo* request) override {
    if (!RequestInfo::Of(request)) {
      Problem("SetRequest with a request info this host did not make");
      return QX_E_INVALIDARG;
    }
    request_ = ComPtr<IQXRequestInfo>::Share(request);
    return QX_S_OK;
  }
  HRESULT QXCALL GetRequest(IQXRequestInfo** request) override { return Hand(request_, request); }

  HRESULT QXCALL Stat(IQXFileStatResponse* response) override {
    ++log_->stats;
    if (!response) return QX_E_POINTER;
    const ComPtr<IQXFileStatResponse> r = ComPtr<IQXFileStatResponse>::Share(response);
    r->StatComplete(QX_S_OK, 0, 0, 0, 0, 0);  // no Content-Length: the body is streamed
    return QX_S_OK;
  }

 private:
  void Problem(const std::string& what) {
    ++log_->failures;
    Fail("file object: " + what);
  }

  // Makes the next slice readable and answers a waiting Read. The minimum trims the last step, so
  // a 100-byte body goes 40, 80, 100.
  void Arrive() {
    if (closed_) return;
    arrived_ = std::min(body_.size(), arrived_ + kBytesPerArrival);
    if (pendingRead_) {
      const uint32_t count = pendingRead_;
      // Cleared before Deliver, because ReadComplete may issue the next Read, which would
      // otherwise be refused as a second one.
      pendingRead_ = 0;
      ++log_->readsAnsweredLater;
      Deliver(count, QX_S_FALSE);  // a success that is no end: the docs say so
    }
  }

  // Hands over at most count bytes of what has arrived: with 40 arrived, none delivered and a
  // count of 16, it sends 16 and leaves 24 for the next Read. The cursor moves before the callback
  // so that a nested Read continues from the right place.
  void Deliver(uint32_t count, HRESULT status) {
    const size_t n = std::min<size_t>(count, arrived_ - delivered_);
    ComPtr<ByteBuffer> chunk = Make<ByteBuffer>();
    chunk->SetBytes(body_.data() + delivered_, static_cast<uint32_t>(n));
    delivered_ += n;
    if (n) {
      log_->chunkSizes.push_back(static_cast<uint32_t>(n));
    } else {
      ++log_->emptyChunks;
    }
    // ReadComplete may call Close or drop the caller's last reference, so both objects are held
    // until it returns.
    const ComPtr<FileObject> self = ComPtr<FileObject>::Share(this);
    const ComPtr<IQXFileResponse> r = response_;
    // An empty chunk goes out with QX_S_OK whatever status was passed in, so QX_S_FALSE is only
    // seen with data.
    r->ReadComplete(n ? status : QX_S_OK, chunk.Get());
  }

  EventLoop* loop_;
  const PlacesService* service_;
  HttpLog* log_;
  int serial_;
  ComPtr<IQXRequestInfo> request_;
  ComPtr<IQXFileResponse> response_;
  std::string body_;
  size_t arrived_ = 0;
  size_t delivered_ = 0;
  uint32_t pendingRead_ = 0;
  bool opened_ = false;
  bool closed_ = false;
};

class FileSystemPlugin : public Object<FileSystemPlugin, IQXPlugin, IQXFileFactory> {
 public:
  FileSystemPlugin(EventLoop* loop, const PlacesService* service, HttpLog* log)
      : Object("FileSystemPlugin"), loop_(loop), service_(service), log_(log) {}
  void* Face(const QXGUID& iid) {
    if (Is(iid, QXIID_IUnknown) || Is(iid, QXIidOf<IQXPlugin>())) {
      return static_cast<IQXPlugin*>(this);
    }
    if (Is(iid, QXIidOf<IQXFileFactory>())) return static_cast<IQXFileFactory*>(this);
    Note("the file-system plug-in was asked for " + IidName(iid));
    return nullptr;
  }
  HRESULT QXCALL DescribePlugin(int32_t* loadMultiple, const char** description,
                                const char** legalNotice, const char** moreInfo,
                                uint32_t* version) override {
    if (loadMultiple) *loadMultiple = 1;
    if (description) *description = "docshost http";
    if (legalNotice) *legalNotice = "";
    if (moreInfo) *moreInfo = "";
    if (version) *version = 1;
    return QX_S_OK;
  }
  HRESULT QXCALL AttachContext(IUnknown* context) override {
    ++log_->pluginAttaches;
    return context ? QX_S_OK : QX_E_INVALIDARG;  // again and again: the docs ask it
  }
  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved4() override { return QX_E_NOTIMPL; }
  // The count goes up first, so serials start at 1 and the first file object is one that completes
  // inside Open.
  HRESULT QXCALL CreateFileObject(IUnknown** object) override {
    if (!object) return QX_E_POINTER;
    ++log_->fileObjectsMade;
    *object =
        static_cast<IQXFileAccess*>(new FileObject(loop_, service_, log_, log_->fileObjectsMade));
    return QX_S_OK;
  }

 private:
  EventLoop* loop_;
  const PlacesService* service_;
  HttpLog* log_;
};

}  // namespace

void* RequestInfo::Face(const QXGUID& iid) {
  return Is(iid, QXIID_IUnknown) ? static_cast<IQXRequestInfo*>(this) : nullptr;
}

HRESULT RequestInfo::SetRequestHeaders(IQXValues* headers) {
  request_ = ComPtr<IQXValues>::Share(headers);
  return QX_S_OK;
}

// Fails until Open has stored the headers. On success the caller owns the added reference and must
// release it.
HRESULT RequestInfo::GetResponseHeaders(IQXValues** headers) {
  if (!headers) return QX_E_POINTER;
  *headers = nullptr;
  if (!response_) return QX_E_FAIL;
  *headers = static_cast<IQXValues2*>(response_.Get());
  (*headers)->AddRef();
  return QX_S_OK;
}

HRESULT RequestInfo::SetURL(const char* url) {
  if (!url) return QX_E_POINTER;
  url_ = url;
  return QX_S_OK;
}

// The pointer looks into url_, so it holds only until the next SetURL or the end of this object.
HRESULT RequestInfo::GetURL(const char** url) {
  if (!url) return QX_E_POINTER;
  *url = url_.c_str();
  return QX_S_OK;
}

Values* RequestInfo::RequestHeaders() const {
  if (!request_) return nullptr;
  return static_cast<Values*>(static_cast<IQXValues2*>(request_.Get()));
}

// Gets from the interface back to the host's own class. Null, or a magic_ that differs, gives
// null, which SetRequest and Open turn into a reported problem.
RequestInfo* RequestInfo::Of(IQXRequestInfo* info) {
  if (!info) return nullptr;
  auto* mine = static_cast<RequestInfo*>(info);
  return mine->magic_ == 0x52455149u ? mine : nullptr;
}

void* Locator::Face(const QXGUID& iid) {
  return Is(iid, QXIID_IUnknown) || Is(iid, QXIidOf<IQXPluginLocator>())
             ? static_cast<IQXPluginLocator*>(this)
             : nullptr;
}

// Accepts just one query: PluginType first, FileProtocol second, and a null third name to end the
// list. The same pairs in the other order fail. The plug-in made here keeps a pointer to service_,
// so this Locator must outlive it and its file objects.
HRESULT Locator::FindPlugin(const char* name1, const char* value1, const char* name2,
                            const char* value2, const char* name3, const char* value3,
                            IUnknown** plugin) {
  if (!plugin) return QX_E_POINTER;
  *plugin = nullptr;
  auto text = [](const char* s) { return std::string(s ? s : "(null)"); };
  Note("FindPlugin(" + text(name1) + "=" + text(value1) + ", " + text(name2) + "=" + text(value2) +
       ", " + text(name3) + "=" + text(value3) + ")");
  if (!name1 || !value1 || std::strcmp(name1, "PluginType") != 0 ||
      std::strcmp(value1, "PLUGIN_FILE_SYSTEM") != 0 || !name2 || !value2 ||
      std::strcmp(name2, "FileProtocol") != 0 || std::strcmp(value2, "http") != 0 || name3) {
    return QX_E_FAIL;
  }
  *plugin = static_cast<IQXPlugin*>(new FileSystemPlugin(loop_, &service_, log_));
  return QX_S_OK;
}

}  // namespace docshost
