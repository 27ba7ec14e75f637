// The host's request object of the network file system (class
// CLSID_QXRequestInfo): the URL, the request headers the caller gave and the
// response headers the http file system fills in.
#pragma once

#include <string>

#include "devhost/ComObject.h"
#include "devhost/stubs/FileSystem.h"

namespace devhost {

class RequestInfo final : public ComObject<RequestInfoStub> {
 public:
  RequestInfo();
  static ComPtr<RequestInfo> Create();
  static ComPtr<RequestInfo> From(IUnknown* object);

  // C++ access for the http file system.
  const std::string& Url() const { return url_; }
  bool HasUrl() const { return hasUrl_; }
  ComPtr<IQXValues> RequestHeaders() const { return requestHeaders_; }
  // Keeps a reference on the headers (null clears them).
  void SetResponseHeaders(IQXValues* headers);
  ComPtr<IQXValues> ResponseHeaders() const { return responseHeaders_; }

  HRESULT QXCALL SetRequestHeaders(IQXValues* headers) override;
  // Fails with a null list while no response headers have been set.
  HRESULT QXCALL GetResponseHeaders(IQXValues** headers) override;
  HRESULT QXCALL SetURL(const char* url) override;
  HRESULT QXCALL GetURL(const char** url) override;

 protected:
  void* FindInterface(const QXGUID& iid) override;

 private:
  std::string url_;
  bool hasUrl_ = false;
  ComPtr<IQXValues> requestHeaders_;
  ComPtr<IQXValues> responseHeaders_;
};

}  // namespace devhost
