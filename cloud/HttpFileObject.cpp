/*
 * Obtains a file-system plug-in through the context's locator, attaches it to the context and has
 * its factory make a file object, which is then given a request object holding the URL and
 * headers. After a failure that request is read back from the file object to build a property
 * list, which can be passed on to the error sink. No state is kept between calls.
 */
#include "cloud/HttpFileObject.h"

#include "cloud/JsonValues.h"
#include "host/ComPtr.h"
#include "host/PluginInterfaces.h"
#include "http/HeaderString.h"

HRESULT CreateHTTPFileObject(IUnknown* context, const char* url, IQXValues* requestHeaders,
                             IQXFileAccess** out, const char* protocol) {
  if (!protocol) protocol = "http";
  if (!context) return QX_E_FAIL;

  ComPtr<IQXPluginLocator> locator;
  if (QX_FAILED(QXQuery(context, locator)) || !locator) return QX_E_FAIL;
  ComPtr<IUnknown> plugin;
  locator->FindPlugin("PluginType", "PLUGIN_FILE_SYSTEM", "FileProtocol", protocol, nullptr,
                      nullptr, plugin.Put());
  if (!plugin) return QX_E_FAIL;

  ComPtr<IQXFileFactory> fileFactory = plugin.TryQuery<IQXFileFactory>();
  ComPtr<IQXPlugin> pluginFace = plugin.TryQuery<IQXPlugin>();
  if (pluginFace) {
    // A plug-in without IQXPlugin is used unattached; one that refuses the context ends the call
    // with its own status.
    const HRESULT attached = pluginFace->AttachContext(context);
    if (QX_FAILED(attached)) return attached;
  }
  if (!fileFactory) return QX_E_FAIL;

  ComPtr<IUnknown> object;
  fileFactory->CreateFileObject(object.Put());
  if (!object) return QX_E_FAIL;

  ComPtr<IQXFileAccess> file = object.TryQuery<IQXFileAccess>();
  ComPtr<IQXRequestHolder> holder = object.TryQuery<IQXRequestHolder>();
  ComPtr<IQXObjectFactory> factory;
  QXQuery(context, factory);

  HRESULT result = QX_E_FAIL;
  if (file && holder && factory) {
    ComPtr<IQXRequestInfo> request;
    factory->CreateObject(CLSID_QXRequestInfo, request.PutVoid());
    if (request) {
      request->SetURL(url);
      if (requestHeaders) request->SetRequestHeaders(requestHeaders);
      result = holder->SetRequest(request.Get());
    }
  }
  // The returns above leave *out untouched, so a caller that tests it must set it to null first.
  if (out) {
    *out = file.Detach();
  }
  return result;
}

HRESULT BuildResponseProperties(IUnknown* context, uint16_t actionType, IQXFileAccess* file,
                                IQXValues** out) {
  if (out) *out = nullptr;
  if (!context || !file || !out) return QX_E_FAIL;

  ComPtr<IQXObjectFactory> factory;
  QXQuery(context, factory);
  if (!factory) return QX_E_FAIL;
  ComPtr<IQXValues> properties;
  factory->CreateObject(CLSID_QXValues, properties.PutVoid());
  if (!properties) return QX_E_FAIL;

  const char* url = nullptr;
  ComPtr<IQXValues> responseHeaders;
  ComPtr<IQXRequestHolder> holder;
  QXQuery(file, holder);
  ComPtr<IQXRequestInfo> request;
  // GetURL yields a bare pointer, so request is declared outside this block and held until url has
  // been used.
  if (holder && QX_SUCCEEDED(holder->GetRequest(request.Put())) && request) {
    if (QX_FAILED(request->GetURL(&url))) url = nullptr;
    request->GetResponseHeaders(responseHeaders.Put());
  }

  // Copied first, so that a response header of the same name cannot overwrite the entries set
  // below. Without response headers this adds nothing.
  CopyValues(properties.Get(), responseHeaders.Get());
  if (url) SetHeaderString("Request-URI", url, properties.Get(), factory.Get());
  properties->SetInteger("Cloud-ActionType", actionType);

  *out = properties.Detach();
  return QX_S_OK;
}

void NotifyCloudError(IUnknown* context, HRESULT status, IQXValues* properties) {
  if (!context || !properties) return;
  ComPtr<IQXCloudErrorSink> sink;
  QXQuery(context, sink);
  if (sink) sink->CloudRequestFailed(status, properties);
}
