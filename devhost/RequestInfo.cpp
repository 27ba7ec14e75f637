/*
 * Carries one request's URL and its two header lists between interface callers and host code. The
 * caller stores a URL and request headers; host code recovers the concrete object through From and
 * attaches response headers, which GetResponseHeaders then hands back.
 */
#include "devhost/RequestInfo.h"

#include "devhost/Ids.h"

namespace devhost {

RequestInfo::RequestInfo() : ComObject("RequestInfo") {}

ComPtr<RequestInfo> RequestInfo::Create() {
  return ComPtr<RequestInfo>::Adopt(NewObject<RequestInfo>());
}

ComPtr<RequestInfo> RequestInfo::From(IUnknown* object) {
  ComPtr<RequestInfo> out;
  void* face = nullptr;
  if (object && QX_SUCCEEDED(object->QueryInterface(kIID_RequestInfo, &face))) {
    // The void pointer must go back through IQXRequestInfo, the type FindInterface made it from;
    // Adopt takes over the reference QueryInterface added.
    out = ComPtr<RequestInfo>::Adopt(static_cast<RequestInfo*>(static_cast<IQXRequestInfo*>(face)));
  }
  return out;
}

void* RequestInfo::FindInterface(const QXGUID& iid) {
  if (iid == IUnknown::iid || iid == kIID_RequestInfo) return static_cast<IQXRequestInfo*>(this);
  return nullptr;
}

void RequestInfo::SetResponseHeaders(IQXValues* headers) {
  responseHeaders_ = ComPtr<IQXValues>::Share(headers);
}

HRESULT RequestInfo::SetRequestHeaders(IQXValues* headers) {
  requestHeaders_ = ComPtr<IQXValues>::Share(headers);
  return QX_S_OK;
}

HRESULT RequestInfo::GetResponseHeaders(IQXValues** headers) {
  if (!headers) return QX_E_INVALIDARG;
  *headers = nullptr;
  if (!responseHeaders_) return QX_E_FAIL;
  responseHeaders_.CopyTo(headers);
  return QX_S_OK;
}

HRESULT RequestInfo::SetURL(const char* url) {
  if (!url) return QX_E_INVALIDARG;
  url_ = url;
  hasUrl_ = true;
  return QX_S_OK;
}

// The pointer handed out reads url_ directly, so the next SetURL may invalidate it.
HRESULT RequestInfo::GetURL(const char** url) {
  if (!url) return QX_E_INVALIDARG;
  *url = nullptr;
  // Testing the flag lets an empty URL count as set.
  if (!hasUrl_) return QX_E_FAIL;
  *url = url_.c_str();
  return QX_S_OK;
}

}  // namespace devhost
