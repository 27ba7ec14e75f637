// The host's "http" file system: the plug-in locator, the file-system
// plug-in that makes file objects, the request info, and a places service
// double behind them. A reply's body "arrives" 40 bytes at a time, without
// a Content-Length, and each Read is answered with what has arrived: at
// once (inside the Read) when bytes are there, later from the loop when
// they are not, and with an empty chunk once the body has ended.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "Values.h"

namespace docshost {

struct PlacesReply {
  int status = 200;
  std::string body;
  std::string retryAfter;  // a Retry-After header when not empty
};

// What the file system saw, for the checks at the end.
struct HttpLog {
  std::vector<std::string> urls;
  std::vector<uint64_t> times;  // the host's clock at each request
  std::vector<std::vector<std::pair<std::string, std::string>>> headers;
  std::vector<uint32_t> chunkSizes;  // every non-empty chunk handed over
  std::vector<uint32_t> readCounts;  // every Read's count
  int readsAnsweredInside = 0;
  int readsAnsweredLater = 0;
  int emptyChunks = 0;
  int fileObjectsMade = 0;
  int pluginAttaches = 0;
  int opens = 0;
  int closes = 0;
  int stats = 0;
  int reusesAsked = 0;
  bool throttled = false;  // the places double answered its one 429
  int failures = 0;        // problems the file objects saw in how they were driven
};

class RequestInfo : public Object<RequestInfo, IQXRequestInfo> {
 public:
  RequestInfo() : Object("RequestInfo") {}
  void* Face(const QXGUID& iid);
  HRESULT QXCALL SetRequestHeaders(IQXValues* headers) override;
  HRESULT QXCALL Reserved4() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved5() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL GetResponseHeaders(IQXValues** headers) override;
  HRESULT QXCALL SetURL(const char* url) override;
  HRESULT QXCALL GetURL(const char** url) override;

  const std::string& Url() const { return url_; }
  Values* RequestHeaders() const;
  ComPtr<Values>& ResponseHeaders() { return response_; }
  static RequestInfo* Of(IQXRequestInfo* info);

 private:
  uint32_t magic_ = 0x52455149u;
  std::string url_;
  ComPtr<IQXValues> request_;
  ComPtr<Values> response_;
};

using PlacesService = std::function<PlacesReply(const std::string& url, const Values* headers)>;

// What the context answers IQXPluginLocator with.
class Locator : public Object<Locator, IQXPluginLocator> {
 public:
  Locator(EventLoop* loop, PlacesService service, HttpLog* log)
      : Object("Locator"), loop_(loop), service_(std::move(service)), log_(log) {}
  void* Face(const QXGUID& iid);
  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved4() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved5() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved6() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved7() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved8() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved9() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved10() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved11() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL FindPlugin(const char* name1, const char* value1, const char* name2,
                            const char* value2, const char* name3, const char* value3,
                            IUnknown** plugin) override;

 private:
  EventLoop* loop_;
  PlacesService service_;
  HttpLog* log_;
};

}  // namespace docshost
