// A scripted, in-memory "http" file system for unit tests of the cloud
// transaction. The test queues replies (status, headers, body, delays,
// failures); every Open or Reopen takes the next one. Every request is
// recorded with its URL and headers, and every Read with its size.
// Completions arrive on the host loop, one at a time, never from inside a
// call the plug-in is making.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/ComPtr.h"
#include "host/FileSystem.h"

namespace devhost {

struct ScriptedReply {
  // 400 or more: OpenComplete fails with 0x80190000 + status and the
  // response headers carry "_statuscode".
  uint32_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The reply goes on after body with this many zero bytes, which are never
  // built: a reply of megabytes at the cost of its first bytes. Their chunks
  // are lent from one shared block of zeros for the ReadComplete call only
  // (a chunk kept past it is counted in ScriptedFileSystem::chunksKept).
  uint64_t zeroTail = 0;
  // What Stat reports: -1 the reply's size, else this value (0: no length).
  int64_t announcedLength = -1;
  // A transport failure of the open: OpenComplete(openFailure) and no
  // response headers.
  HRESULT openFailure = 0;
  // Delay before OpenComplete.
  uint32_t openDelayMs = 0;
  // Reads are served up to this offset; the read that starts there fails
  // with readFailure. -1: never.
  int64_t failReadAt = -1;
  HRESULT readFailure = QX_E_HTTP_CONNECTION_LOST;
  // Every Read delivers the whole rest of the body, whatever it asked for
  // (more than the announced length when that is too small).
  bool ignoreReadCount = false;
  // Stat returns this failure at once instead of completing (0: it works).
  HRESULT statRefusal = 0;
  // The Read called at this offset or later returns readRefusal at once
  // instead of being served (-1: never).
  int64_t refuseReadAt = -1;
  HRESULT readRefusal = QX_E_FAIL;
  // A refused Stat or Read is completed afterwards all the same (with
  // success and, for a Read, the next bytes), as a host that breaks its
  // word would.
  bool completeRefused = false;
  // The status StatComplete reports (a failure still carries the length).
  HRESULT statStatus = 0;
  // The open completes without response headers on the request.
  bool withoutHeaders = false;
  // The k-th Read delivers at most chunkSizes[k] bytes (0: an empty chunk),
  // as a server whose bytes arrive in pieces; reads past the list deliver
  // what they ask for.
  std::vector<uint32_t> chunkSizes;
};

struct ScriptedRequest {
  std::string url;
  // Every header as sent: strings as they are, integers as unsigned decimal.
  std::vector<std::pair<std::string, std::string>> headers;
  bool reopened = false;  // carried by Reopen on a reused object
  // The value of the header name (compared without regard to case), or
  // nullptr.
  const std::string* Header(const std::string& name) const;
};

class ScriptedFileSystem {
 public:
  // Replaces every file system of the context (the libcurl "http" one among
  // them) with this one, registered for "http" and "https"
  // (PluginType PLUGIN_FILE_SYSTEM).
  static std::shared_ptr<ScriptedFileSystem> Register(IUnknown* context);

  void Queue(ScriptedReply reply) { replies_.push_back(std::move(reply)); }
  // Answers by URL once the queued replies are used up (for a server that
  // treats some requests differently from others).
  std::function<ScriptedReply(const std::string& url)> responder;

  // Recorded traffic.
  std::vector<ScriptedRequest> requests;
  std::vector<uint32_t> reads;  // the count of every Read
  int fileObjectsCreated = 0;
  int fileObjectsClosed = 0;
  int opens = 0;
  int reopens = 0;
  int timeouts = 0;          // SetTimeout calls
  uint32_t lastTimeout = 0;  // the value of the last one
  // Close calls made on a file object from inside one of its own
  // completion callbacks (a real file object may be torn down under its
  // own feet by that).
  int closesInsideCallback = 0;
  std::vector<uint32_t> hints;      // SetHint codes
  std::vector<std::string> writes;  // the bytes of every Write
  // Lent chunks of a zero tail that the reader still held when its
  // ReadComplete returned (each was copied before the block was reused).
  int chunksKept = 0;

  // Behaviour of the file objects made from now on.
  bool offerReuse = true;          // IQXHTTPObjectReuse answered
  bool offerRequestHolder = true;  // IQXRequestHolder answered
  HRESULT reopenResult = 0;        // a failure makes Reopen refuse at once
  // Reads after this many (over all file objects) are refused with E_FAIL
  // and not recorded: a test's guard against an exchange that would read
  // for ever (-1: no limit).
  int64_t readLimit = -1;

  // Live file objects (created and not yet released).
  int LiveFileObjects() const { return live_; }

  // Takes the next queued reply; when none is queued the responder's
  // answer for url, else a default 200 with an empty body.
  ScriptedReply NextReply(const std::string& url = std::string());

  // Implementation detail, shared with the file objects.
  IUnknown* Context() const { return context_; }
  int live_ = 0;

 private:
  std::deque<ScriptedReply> replies_;
  IUnknown* context_ = nullptr;  // not held: the context owns the locator that owns us
};

}  // namespace devhost
