/*
 * Downloads http and https URLs with libcurl's multi-socket interface, driven by the host's event
 * loop instead of a thread of its own. A plug-in registered per host context hands out file
 * objects that share one engine, which turns curl's socket and timer wishes into loop watches and
 * timers. A file object starts a transfer on Open or Reopen, gathers headers and body in curl's
 * callbacks, and answers its response object through closures posted to the loop. A generation
 * number makes closures of an earlier transfer drop out. SetRequest has to come before Open, and
 * Read works after a successful OpenComplete.
 */
#include "devhost/http/HttpFileSystem.h"

#include <curl/curl.h>
#include <poll.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "devhost/ComObject.h"
#include "devhost/EventLoop.h"
#include "devhost/HostContext.h"
#include "devhost/Installers.h"
#include "devhost/PropertyRegistry.h"
#include "devhost/http/FileSystemGlue.h"
#include "devhost/http/FileSystemPlugin.h"
#include "devhost/http/HttpTransfers.h"
#include "devhost/stubs/FileSystem.h"
#include "host/PluginInterfaces.h"

namespace devhost {
namespace {

// Guards g_transfers, which HttpTransfers copies out under the same lock.
std::mutex g_transfersMutex;
HttpTransferCounts g_transfers;

void CountStarted() {
  std::lock_guard<std::mutex> lock(g_transfersMutex);
  ++g_transfers.started;
}

// Runs while the easy handle still holds the result of its last transfer. Failure is judged by the
// response code: 0 means no status line was seen, and 400 or more is an error reply.
void CountFinished(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  std::lock_guard<std::mutex> lock(g_transfersMutex);
  ++g_transfers.finished;
  if (status == 0 || status >= 400) ++g_transfers.failed;
  g_transfers.lastStatus = status;
  g_transfers.lastFinishMs = SteadyMilliseconds();
}

// Time-outs of every transfer, in milliseconds, overridable by the host
// properties of these names (0 turns one off). Connecting: until the
// connection is established. Stall: no byte received for that long, from
// the start of the transfer on; time in which this side holds the transfer
// back (nothing was asked for) does not count. Either ends the transfer as
// timed out.
constexpr char kConnectTimeoutProperty[] = "config.Http.ConnectTimeoutMs";
constexpr char kStallTimeoutProperty[] = "config.Http.StallTimeoutMs";
constexpr uint32_t kDefaultConnectTimeoutMs = 10000;
constexpr uint32_t kDefaultStallTimeoutMs = 30000;

// An integer host property, or the fallback when it is not set as one.
uint32_t HostSetting(IUnknown* context, const char* name, uint32_t fallback) {
  HostContext* host = HostContext::FromUnknown(context);
  PropertyInfo info;
  // A property of another type counts as not set, and so does any property when the context is not
  // a host context.
  if (!host || !host->Registry().Lookup(name, &info) || info.type != PropertyType::kInteger) {
    return fallback;
  }
  return info.integer;
}

// The transfer stops taking data while this much is waiting to be read (or
// the pending read's count, when larger), so a large body never sits in
// memory as a whole.
constexpr size_t kHighWater = size_t{4} * 1024 * 1024;
// Host hint codes of the non-GET methods.
constexpr uint32_t kHintPost = 9;
constexpr uint32_t kHintPut = 10;
constexpr uint32_t kHintDelete = 11;

// Callback aborts end up in the default branch, since curl reports them as a write error. A caller
// that already knows the open failed must replace a success result itself, as OnDone does.
HRESULT MapCurlResult(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return QX_S_OK;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return QX_E_HTTP_UNREACHABLE;
    case CURLE_OPERATION_TIMEDOUT:
      return QX_E_HTTP_TIMEOUT;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return QX_E_HTTP_CONNECTION_LOST;
    default:
      return QX_E_FAIL;
  }
}

// Curl passes header lines with their line ending, so "Content-Length: 42\r\n" becomes
// "Content-Length: 42". Text of blanks alone gives an empty string, which is how OnHeaderLine
// recognises the end of a header block.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
    --e;
  return s.substr(b, e - b);
}

class HttpFile;

// One curl multi handle per attached plug-in; its sockets and its timeout
// are the loop's.
class CurlEngine : public std::enable_shared_from_this<CurlEngine> {
 public:
  // Curl keeps the raw this pointer for its callbacks, so the multi handle must not outlive the
  // engine; the destructor cleans it up.
  explicit CurlEngine(EventLoop* loop) : loop_(loop) {
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlEngine::SocketCallback);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlEngine::TimerCallback);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  }
  ~CurlEngine() {
    // Transfers have to leave the multi handle before it is cleaned up, and shutDown_ then stops
    // late callbacks from adding watches or timers.
    Shutdown();
    curl_multi_cleanup(multi_);
  }

  EventLoop& loop() { return *loop_; }
  // After Shutdown the loop has dropped (or is dropping) every timer.
  bool shutDown() const { return shutDown_; }

  // A transfer in flight keeps the loop busy, also before curl has a socket.
  void Add(CURL* easy) {
    // The insert result keeps the busy hold balanced: a handle added twice takes one hold, and
    // Remove releases one.
    if (shutDown_ || !active_.insert(easy).second) return;
    loop_->HoldBusy();
    if (curl_multi_add_handle(multi_, easy) == CURLM_OK) CountStarted();
  }
  // A handle that is not in active_ is ignored, so OnDone, StopTransfer and Shutdown may overlap
  // without counting a transfer or releasing the loop twice.
  void Remove(CURL* easy) {
    if (active_.erase(easy) == 0) return;
    CountFinished(easy);
    curl_multi_remove_handle(multi_, easy);
    loop_->ReleaseBusy();
  }
  // The host is going down: every transfer stops, no watch or timer is left.
  void Shutdown() {
    while (!active_.empty()) Remove(*active_.begin());
    // This follows the removal of the transfers because curl may call the timer and socket
    // callbacks while a handle is removed, and those could still set a timer or a watch.
    if (timer_) loop_->CancelTimer(timer_);
    timer_ = 0;
    for (auto& w : watches_) loop_->UnwatchFd(w.second.id);
    watches_.clear();
    shutDown_ = true;
  }
  // Lets a paused transfer go on, then handles whatever finished.
  void Resume(CURL* easy) {
    // Curl can call the write callback from inside this call with the data it held back, so
    // callers must have their own state settled before they resume.
    curl_easy_pause(easy, CURLPAUSE_CONT);
    Drain();
  }

 private:
  // The loop's watch for one socket and the poll events it was last given, kept so that an
  // unchanged wish costs no ModifyFd call.
  struct Watch {
    uint64_t id;
    short events;
  };

  static int SocketCallback(CURL*, curl_socket_t s, int what, void* userp, void*) {
    static_cast<CurlEngine*>(userp)->OnSocketChange(s, what);
    return 0;
  }
  static int TimerCallback(CURLM*, long timeoutMs, void* userp) {
    static_cast<CurlEngine*>(userp)->OnTimerChange(timeoutMs);
    return 0;
  }

  // Follows curl's wish for one socket: drop the watch, change its events, or create it.
  // CURL_POLL_INOUT, for example, becomes POLLIN | POLLOUT. An existing entry is modified in
  // place, so a socket has at most one watch.
  void OnSocketChange(curl_socket_t s, int what) {
    auto it = watches_.find(s);
    if (what == CURL_POLL_REMOVE) {
      if (it != watches_.end()) {
        loop_->UnwatchFd(it->second.id);
        watches_.erase(it);
      }
      return;
    }
    short events = 0;
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) events |= POLLIN;
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) events |= POLLOUT;
    if (it != watches_.end()) {
      if (it->second.events != events) {
        loop_->ModifyFd(it->second.id, events);
        it->second.events = events;
      }
      return;
    }
    if (shutDown_) return;
    // The watch holds the engine weakly, so an event that arrives after the engine is gone does
    // nothing and the loop does not keep it alive.
    std::weak_ptr<CurlEngine> weak = weak_from_this();
    const uint64_t id = loop_->WatchFd(static_cast<int>(s), events, [weak, s](int, short revents) {
      if (auto engine = weak.lock()) engine->OnSocketReady(s, revents);
    });
    watches_[s] = Watch{id, events};
  }

  // Curl has a single timeout per multi handle, so a new value replaces the old one and a negative
  // value just clears it. A value of 0 also goes through a loop timer, because curl must not be
  // re-entered from its own callback.
  void OnTimerChange(long timeoutMs) {
    if (timer_) {
      loop_->CancelTimer(timer_);
      timer_ = 0;
    }
    if (timeoutMs < 0 || shutDown_) return;
    std::weak_ptr<CurlEngine> weak = weak_from_this();
    TimerOptions options;
    options.realTime = true;
    timer_ = loop_->AddTimer(
        static_cast<uint64_t>(timeoutMs),
        [weak]() {
          if (auto engine = weak.lock()) {
            // Cleared before curl is called: curl_multi_socket_action may come back through
            // OnTimerChange and store a new timer id here, which clearing it afterwards would
            // lose.
            engine->timer_ = 0;
            int running = 0;
            curl_multi_socket_action(engine->multi_, CURL_SOCKET_TIMEOUT, 0, &running);
            engine->Drain();
          }
        },
        options);
  }

  void OnSocketReady(curl_socket_t s, short revents) {
    std::shared_ptr<CurlEngine> keep = shared_from_this();
    int mask = 0;
    // A hang-up is passed on as readable, so that curl reads the remaining data and then notices
    // the end of the connection.
    if (revents & (POLLIN | POLLHUP)) mask |= CURL_CSELECT_IN;
    if (revents & POLLOUT) mask |= CURL_CSELECT_OUT;
    if (revents & (POLLERR | POLLNVAL)) mask |= CURL_CSELECT_ERR;
    int running = 0;
    curl_multi_socket_action(multi_, s, mask, &running);
    Drain();
  }

  // Finished transfers.
  void Drain();

  EventLoop* loop_;
  CURLM* multi_ = nullptr;
  uint64_t timer_ = 0;
  std::map<curl_socket_t, Watch> watches_;
  std::set<CURL*> active_;
  bool shutDown_ = false;
};

// One file of the host, reusable for several transfers in turn. Start resets the per-transfer
// state, the curl callbacks fill it, and PostOpen and TryRead report it. OpenComplete is posted
// once per transfer, guarded by headersDone_; an error that comes after the headers is kept in
// result_ for a read to report.
class HttpFile final : public ComObject<FileAccessStub, IQXRequestHolder, IQXHTTPObjectReuse,
                                        RequestTimeoutStub, IQXFileStatQuery> {
 public:
  HttpFile(std::shared_ptr<CurlEngine> engine, IUnknown* context)
      : ComObject("HttpFile"), engine_(std::move(engine)), context_(context) {
    easy_ = curl_easy_init();
  }
  ~HttpFile() override {
    // The handle must leave the engine before it is cleaned up, and the stall timer must go
    // because its closure holds a bare this. The header list is freed last, since the handle
    // refers to it.
    StopTransfer();
    if (easy_) curl_easy_cleanup(easy_);
    if (headerList_) curl_slist_free_all(headerList_);
  }

  void* FindInterface(const QXGUID& iid) override {
    // IUnknown is answered through the same base as IQXFileAccess, so a caller comparing
    // identities gets one pointer; CreateFileObject hands out that base too.
    if (iid == IUnknown::iid) return static_cast<IQXFileAccess*>(this);
    if (iid == IQXFileAccess::iid) return static_cast<IQXFileAccess*>(this);
    if (iid == IQXRequestHolder::iid) return static_cast<IQXRequestHolder*>(this);
    if (iid == IQXHTTPObjectReuse::iid) return static_cast<IQXHTTPObjectReuse*>(this);
    if (iid == IQXRequestTimeout::iid) return static_cast<IQXRequestTimeout*>(this);
    if (iid == IQXFileStatQuery::iid) return static_cast<IQXFileStatQuery*>(this);
    return nullptr;
  }

  // IQXFileAccess
  HRESULT QXCALL Open(uint32_t, IQXFileResponse* response) override {
    // Success here means just that the transfer was started; its outcome arrives through
    // OpenComplete.
    if (!response || !request_ || closed_ || !easy_) return QX_E_FAIL;
    response_ = ComPtr<IQXFileResponse>::Share(response);
    return Start(net::RequestURL(request_.Get()), net::RequestHeaders(request_.Get()).Get());
  }
  HRESULT QXCALL Close() override {
    if (closed_) return QX_S_OK;
    closed_ = true;
    // Makes closures already posted by Deliver drop out, so the response object hears nothing
    // more. closed_ is not reset anywhere, so a closed file cannot be opened again.
    ++generation_;
    StopTransfer();
    response_.Reset();
    return QX_S_OK;
  }
  HRESULT QXCALL Read(uint32_t count) override {
    if (closed_ || !opened_) return QX_E_FAIL;
    // Just notes the request; TryRead answers it once count bytes are buffered or the transfer has
    // ended. Going through the loop keeps ReadComplete from running inside Read.
    pendingRead_ = count;
    readPending_ = true;
    PostTryRead();
    return QX_S_OK;
  }
  HRESULT QXCALL Write(IQXByteBuffer*) override { return QX_E_NOTIMPL; }
  HRESULT QXCALL SetHint(uint32_t code) override {
    // Takes effect at the next Start, which picks the HTTP method from it. PrepareReuse sets it
    // back to 0, which means GET.
    hint_ = code;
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
    // Stops the current transfer and silences its posted closures, but keeps request_ and
    // response_, which Reopen needs.
    ++generation_;
    StopTransfer();
    hint_ = 0;
    return QX_S_OK;
  }
  HRESULT QXCALL Reopen(const char* url, IQXValues* headers, uint32_t) override {
    if (closed_ || !response_ || !request_ || !url) return QX_E_FAIL;
    // The request object is updated first so that it reports the URL and headers really being
    // fetched. The answer goes to the response object given to Open.
    net::SetRequestURL(request_.Get(), url);
    net::SetRequestHeadersOf(request_.Get(), headers);
    return Start(url, headers);
  }

  // IQXRequestTimeout
  HRESULT QXCALL SetTimeout(uint32_t seconds) override {
    // Limits the whole transfer, body included, from the next Start on; 0 sets no such limit.
    timeoutSeconds_ = seconds;
    return QX_S_OK;
  }

  // IQXFileStatQuery
  HRESULT QXCALL Stat(IQXFileStatResponse* response) override {
    if (closed_ || !opened_ || !response) return QX_E_FAIL;
    ComPtr<IQXFileStatResponse> target = ComPtr<IQXFileStatResponse>::Share(response);
    // An unknown length, stored as -1, is reported as size 0; a chunked reply is one such case.
    const uint64_t size = contentLength_ < 0 ? 0 : static_cast<uint64_t>(contentLength_);
    Deliver([target, size]() { target->StatComplete(QX_S_OK, size, 0, 0, 0, 0); });
    return QX_S_OK;
  }

  // From the engine: the transfer ended.
  void OnDone(CURLcode code) {
    CancelStallTimer();
    active_ = false;
    engine_->Remove(easy_);
    done_ = true;
    result_ = code;
    if (!headersDone_) {
      // Nothing usable came back: a transport failure of the open.
      headersDone_ = true;
      HRESULT status = MapCurlResult(code);
      // Curl can report success although no complete header block arrived, and an open without
      // headers must still fail.
      if (QX_SUCCEEDED(status)) status = QX_E_FAIL;
      PostOpen(status, false);
      return;
    }
    // The open was already answered, so the end of the data or the error goes to a waiting read,
    // or to the next one.
    PostTryRead();
  }

 private:
  // The data has no terminating zero, hence the copy with an explicit length. Returning a count
  // other than the one given makes curl abort the transfer.
  static size_t HeaderCallback(char* data, size_t size, size_t count, void* userp) {
    return static_cast<HttpFile*>(userp)->OnHeaderLine(std::string(data, size * count));
  }
  static size_t WriteCallback(char* data, size_t size, size_t count, void* userp) {
    return static_cast<HttpFile*>(userp)->OnBody(data, size * count);
  }

  HRESULT Start(const std::string& url, IQXValues* headers) {
    // The handle has to be out of the multi handle before its options are reset. The new
    // generation then discards answers of the previous transfer that are still queued.
    StopTransfer();
    ++generation_;
    opened_ = false;
    headersDone_ = false;
    done_ = false;
    result_ = CURLE_OK;
    status_ = 0;
    contentLength_ = -1;
    chunked_ = false;
    responseHeaders_.clear();
    body_.clear();
    offset_ = 0;
    paused_ = false;
    readPending_ = false;
    net::SetResponseHeaders(request_.Get(), nullptr);

    // Comes before the list is freed, because the handle points to that list until its options are
    // reset.
    curl_easy_reset(easy_);
    if (headerList_) {
      curl_slist_free_all(headerList_);
      headerList_ = nullptr;
    }
    for (const auto& h : net::HeaderLines(headers)) {
      // A line break in a name or value would start a header of its own.
      if (h.first.empty() || h.first.find_first_of("\r\n:") != std::string::npos ||
          h.second.find_first_of("\r\n") != std::string::npos) {
        continue;
      }
      // "Name;" is curl's way of sending a header with an empty value.
      const std::string line = h.second.empty() ? h.first + ";" : h.first + ": " + h.second;
      // Curl copies the string, so the local line may go away, but it does not copy the list
      // itself. headerList_ therefore stays until the next Start or the destructor.
      headerList_ = curl_slist_append(headerList_, line.c_str());
    }
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    // Drain reads this pointer back to find the file object that belongs to a finished handle.
    curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
    // Keeps libcurl from using signals for its time-outs, which would affect the whole process.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &HttpFile::HeaderCallback);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &HttpFile::WriteCallback);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    // A URL with another scheme, such as file:, makes the transfer fail instead of being opened.
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    if (timeoutSeconds_ > 0) {
      curl_easy_setopt(easy_, CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds_));
    }
    const uint32_t connectMs =
        HostSetting(context_, kConnectTimeoutProperty, kDefaultConnectTimeoutMs);
    if (connectMs > 0)
      curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMs));
    stallMs_ = HostSetting(context_, kStallTimeoutProperty, kDefaultStallTimeoutMs);
    // The custom request option swaps just the method word, so POST, PUT and DELETE go out without
    // a body.
    switch (hint_) {
      case kHintPost:
        curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, "POST");
        break;
      case kHintPut:
        curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, "PUT");
        break;
      case kHintDelete:
        curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
      default:
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
        break;
    }
    // Set before ArmStallTimer, which does nothing for a file without an active transfer.
    active_ = true;
    engine_->Add(easy_);
    Progressed();
    ArmStallTimer(stallMs_);
    return QX_S_OK;
  }

  // Ends the transfer without telling the response object. It may be called when nothing is
  // running.
  void StopTransfer() {
    CancelStallTimer();
    if (active_) {
      active_ = false;
      engine_->Remove(easy_);
    }
  }

  // Bytes came in (or the transfer started, or was let go on again).
  void Progressed() { lastProgressMs_ = SteadyMilliseconds(); }

  // Keeps at most one timer. It is not moved for every chunk received; CheckStall works out the
  // remaining time when it fires.
  void ArmStallTimer(uint64_t delayMs) {
    CancelStallTimer();
    if (stallMs_ == 0 || !active_ || engine_->shutDown()) return;
    TimerOptions options;
    options.realTime = true;
    // Cancelled whenever the transfer stops, also by the destructor, so the
    // object is alive whenever this runs.
    stallTimer_ = engine_->loop().AddTimer(
        delayMs,
        [this]() {
          stallTimer_ = 0;
          CheckStall();
        },
        options);
  }
  void CancelStallTimer() {
    // After the engine's shutdown the loop's timers must not be touched any more, so the id is
    // merely forgotten.
    if (stallTimer_ && !engine_->shutDown()) engine_->loop().CancelTimer(stallTimer_);
    stallTimer_ = 0;
  }

  void CheckStall() {
    if (!active_ || done_) return;
    const uint64_t now = SteadyMilliseconds();
    // Held back because nothing was asked for: the server is not to blame.
    if (paused_) Progressed();
    // The minimum prevents an unsigned wrap: Progressed just above may store a time later than
    // now, and quiet must then be 0. With a limit of 30000 and the last byte 12000 ms after the
    // start, the check at 30000 finds 18000 quiet and arms again for 12000, so the time-out falls
    // at 42000.
    const uint64_t quiet = now - std::min(now, lastProgressMs_);
    if (quiet < stallMs_) {
      ArmStallTimer(stallMs_ - quiet);
      return;
    }
    // Holds the object while OnDone works, as Drain does for transfers that curl ended.
    ComPtr<IQXFileAccess> keep = ComPtr<IQXFileAccess>::Share(this);
    OnDone(CURLE_OPERATION_TIMEDOUT);
  }

  size_t OnHeaderLine(const std::string& raw) {
    if (closed_) return 0;
    Progressed();
    const std::string line = Trim(raw);
    // A status line begins a new header block, so whatever an interim answer brought is dropped.
    // In "HTTP/1.1 404 Not Found" the first space is at index 8, and the number read from index 9
    // stops at the next space, giving 404.
    if (raw.compare(0, 5, "HTTP/") == 0) {
      responseHeaders_.clear();
      contentLength_ = -1;
      chunked_ = false;
      const size_t space = raw.find(' ');
      status_ = space == std::string::npos
                    ? 0
                    : static_cast<uint32_t>(std::strtoul(raw.c_str() + space + 1, nullptr, 10));
      return raw.size();
    }
    if (line.empty()) {
      if (status_ >= 100 && status_ < 200) return raw.size();  // an interim answer
      headersDone_ = true;
      // Decided at the end of the block because the two headers may come in either order; with a
      // transfer encoding, Content-Length does not give the body size.
      if (chunked_) contentLength_ = -1;
      PostOpen(net::OpenResultForStatus(status_), true);
      // An error reply's body is not read: the transfer ends here.
      return status_ >= 400 ? 0 : raw.size();
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return raw.size();
    const std::string name = Trim(line.substr(0, colon));
    const std::string value = Trim(line.substr(colon + 1));
    if (strcasecmp(name.c_str(), "Content-Length") == 0) {
      char* end = nullptr;
      const long long n = std::strtoll(value.c_str(), &end, 10);
      // The whole value must be one non-negative number. "42" gives 42, while "42, 42" stops at
      // the comma and leaves the length unknown.
      if (end != value.c_str() && *end == '\0' && n >= 0) contentLength_ = n;
    } else if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0) {
      chunked_ = true;
    }
    responseHeaders_.emplace_back(name, value);
    return raw.size();
  }

  size_t OnBody(const char* data, size_t n) {
    if (closed_ || !headersDone_ || status_ >= 400) return 0;
    const size_t waiting = body_.size() - offset_;
    // A pending read larger than 4 MiB raises the limit to its own count. With a fixed limit, a
    // read of 10 MiB would pause the transfer at 4 MiB and wait for bytes that could not arrive.
    const size_t limit = std::max(kHighWater, readPending_ ? static_cast<size_t>(pendingRead_) : 0);
    if (waiting >= limit) {
      // Curl keeps this chunk and offers it again after the resume, so it must not be appended
      // here.
      paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // Consumed bytes are cut off once they make up at least half of the buffer. With 100000 bytes
    // and offset 50000, the other 50000 move to the front; doing this after every read would move
    // a large remainder again and again.
    if (offset_ > 0 && offset_ >= body_.size() / 2) {
      body_.erase(0, offset_);
      offset_ = 0;
    }
    body_.append(data, n);
    Progressed();
    if (readPending_) PostTryRead();
    return n;
  }

  void PostOpen(HRESULT status, bool withHeaders) {
    // Copies travel with the closure, so it reports the headers as they stood when the open was
    // decided.
    std::vector<std::pair<std::string, std::string>> headers = responseHeaders_;
    const uint32_t code = status_;
    Deliver([this, status, withHeaders, headers, code]() {
      if (withHeaders) {
        net::SetResponseHeaders(request_.Get(),
                                net::ResponseHeaderList(context_, headers, code).Get());
      }
      // Set before the call so that the response object can call Read or Stat from within
      // OpenComplete. The response headers are in place by then too.
      opened_ = QX_SUCCEEDED(status);
      response_->OpenComplete(status);
    });
  }

  void PostTryRead() {
    // Many chunks may arrive before the loop gets round to the closure; one queued TryRead serves
    // them all.
    if (tryReadPosted_) return;
    tryReadPosted_ = true;
    Deliver([this]() {
      // Cleared first, since ReadComplete may lead straight to another Read that has to post
      // again.
      tryReadPosted_ = false;
      TryRead();
    });
    // A Deliver dropped for a stale generation leaves nothing posted.
  }

  void TryRead() {
    if (!readPending_) return;
    const size_t waiting = body_.size() - offset_;
    // A read waits for its full count unless the transfer has ended. For a count of 65536 with
    // 40000 bytes waiting it stays pending, and at a successful end it gets the 40000.
    if (!done_ && waiting < pendingRead_) {
      if (paused_) {
        // Cleared before Resume, because the write callback may run inside it and pause the
        // transfer again.
        paused_ = false;
        Progressed();
        engine_->Resume(easy_);
      }
      return;
    }
    // Cleared before either answer, so that a Read issued from within ReadComplete is not wiped
    // out.
    readPending_ = false;
    // A failed transfer fails the read even if enough bytes are still buffered.
    if (done_ && result_ != CURLE_OK) {
      HRESULT status = MapCurlResult(result_);
      if (QX_SUCCEEDED(status)) status = QX_E_FAIL;
      response_->ReadComplete(status, nullptr);
      return;
    }
    const size_t n = std::min(waiting, static_cast<size_t>(pendingRead_));
    ComPtr<IQXByteBuffer> chunk =
        net::NewBuffer(context_, body_.data() + offset_, static_cast<uint32_t>(n));
    offset_ += n;
    if (paused_) {
      paused_ = false;
      // The time the reply was held back was the reader's, not the
      // server's: the stall clock starts again now, not only once the
      // posted resume runs (a stall check due before it would count it).
      Progressed();
      ComPtr<IQXFileAccess> self = ComPtr<IQXFileAccess>::Share(this);
      const uint64_t generation = generation_;
      // Resuming is left to the loop so that curl's callbacks do not run before this read is
      // answered. The checks inside skip it when the transfer has ended or another one has begun.
      engine_->loop().Post([this, self, generation]() {
        if (generation == generation_ && active_) {
          Progressed();
          engine_->Resume(easy_);
        }
      });
    }
    response_->ReadComplete(chunk ? QX_S_OK : QX_E_OUTOFMEMORY, chunk.Get());
  }

  // Runs fn on the loop unless the object was closed or restarted meanwhile.
  template <class F>
  void Deliver(F fn) {
    // The closure remembers the generation it was posted in and holds a reference, so the object
    // still exists when the loop runs it.
    const uint64_t generation = generation_;
    ComPtr<IQXFileAccess> self = ComPtr<IQXFileAccess>::Share(this);
    engine_->loop().Post([this, self, generation, fn]() {
      if (generation != generation_ || closed_ || !response_) {
        tryReadPosted_ = false;
        return;
      }
      // fn may lead to Close, which resets response_ while a method of that object is still
      // running.
      ComPtr<IQXFileResponse> keep = response_;
      fn();
    });
  }

  // Shared with the plug-in and other files, so the multi handle exists as long as a file may
  // still use it.
  std::shared_ptr<CurlEngine> engine_;
  IUnknown* context_;  // not held: the context outlives its plug-ins' objects
  CURL* easy_ = nullptr;
  curl_slist* headerList_ = nullptr;
  ComPtr<IQXRequestInfo> request_;
  ComPtr<IQXFileResponse> response_;
  uint32_t hint_ = 0;
  uint32_t timeoutSeconds_ = 0;
  uint32_t stallMs_ = 0;
  uint64_t lastProgressMs_ = 0;  // SteadyMilliseconds of the last progress
  uint64_t stallTimer_ = 0;
  bool active_ = false;  // in the multi handle
  bool closed_ = false;
  bool opened_ = false;
  bool headersDone_ = false;
  bool done_ = false;
  bool paused_ = false;
  bool chunked_ = false;
  bool readPending_ = false;
  bool tryReadPosted_ = false;
  uint32_t pendingRead_ = 0;
  CURLcode result_ = CURLE_OK;
  uint32_t status_ = 0;
  // -1 while the length is unknown.
  int64_t contentLength_ = -1;
  std::vector<std::pair<std::string, std::string>> responseHeaders_;
  std::string body_;
  // Bytes of body_ already handed out; the unread part is body_.size() - offset_.
  size_t offset_ = 0;
  // Raised by Start, Close and PrepareReuse; a posted closure with an older value does nothing.
  uint64_t generation_ = 0;
};

// Defined after HttpFile because it calls into that class. Runs after each call that may let curl
// finish a transfer.
void CurlEngine::Drain() {
  CURLMsg* message = nullptr;
  int left = 0;
  while ((message = curl_multi_info_read(multi_, &left)) != nullptr) {
    if (message->msg != CURLMSG_DONE) continue;
    HttpFile* file = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&file));
    // Copied out before OnDone, since the message is no longer valid once its handle is removed
    // from the multi handle.
    const CURLcode code = message->data.result;
    if (file) {
      ComPtr<IQXFileAccess> keep = ComPtr<IQXFileAccess>::Share(file);
      file->OnDone(code);
    }
  }
}

class HttpPlugin final : public net::FileSystemPlugin {
 public:
  HttpPlugin(std::shared_ptr<CurlEngine> engine, IUnknown* context)
      : FileSystemPlugin("HttpPlugin", ObjectRole::kService,
                         "development host http file system (libcurl)", 0),
        context_(context),
        engine_(std::move(engine)) {}

  // The engine was made for the context the plug-in was registered in; any
  // other context is refused.
  HRESULT QXCALL AttachContext(IUnknown* context) override {
    if (!context) return QX_E_INVALIDARG;
    // Compares the loops' addresses: the engine's sockets and timers live on one loop and cannot
    // serve another.
    return net::LoopOfContext(context) == &engine_->loop() ? QX_S_OK : QX_E_FAIL;
  }

  HRESULT QXCALL CreateFileObject(IUnknown** object) override {
    if (!object) return QX_E_POINTER;
    *object = nullptr;
    if (!engine_) return QX_E_FAIL;
    HttpFile* file = new HttpFile(engine_, context_);
    *object = static_cast<IQXFileAccess*>(file);
    // This reference belongs to the caller.
    file->AddRef();
    return QX_S_OK;
  }

 private:
  IUnknown* context_ = nullptr;  // not held: the context owns the locator that holds us
  std::shared_ptr<CurlEngine> engine_;
};

}  // namespace

void RegisterHttpFileSystem(IUnknown* context) {
  // Initialises libcurl once per process, before the first engine creates a multi handle; a static
  // local is also initialised once when several threads arrive together.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
  HostContext* host = HostContext::FromUnknown(context);
  if (!host) return;
  auto engine = std::make_shared<CurlEngine>(&host->Loop());
  ComPtr<IQXPlugin> plugin = ComPtr<IQXPlugin>::Share(new HttpPlugin(engine, context));
  net::RegisterFileSystemPlugin(context, "http", plugin.Get());
  // Both schemes share one plug-in and thus one engine.
  net::RegisterFileSystemPlugin(context, "https", plugin.Get());
  // The hook must not prolong the engine's life; if the engine is already gone, its destructor has
  // done the shutdown.
  std::weak_ptr<CurlEngine> weak = engine;
  host->AddShutdownHook([weak]() {
    if (auto live = weak.lock()) live->Shutdown();
  });
}

namespace {
// Every development host context has the "http" file system.
void InstallHttpFileSystem(HostContext& host) {
  RegisterHttpFileSystem(host.Unknown());
}
}  // namespace
DEVHOST_INSTALLER(InstallHttpFileSystem);

HttpTransferCounts HttpTransfers() {
  // Copies under the lock, so the counts and the last status belong together.
  std::lock_guard<std::mutex> lock(g_transfersMutex);
  return g_transfers;
}

// Uses a clock that does not jump when the system time is set, so differences are reliable but a
// single value is not a time of day.
uint64_t SteadyMilliseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace devhost
