/*
 * Makes file objects through the host's file system plug-in and turns a request's outcome into a
 * property list for error reports. CreateHTTPFileObject gives the file object a request that holds
 * the URL and headers; BuildResponseProperties later reads the request back from such a file, and
 * NotifyCloudError passes a property list to the host. Many calls only log a failure, and the
 * pointer they should have filled then decides whether work goes on.
 */
#include "cloud/HttpFileObject.h"

#include "cloud/JsonValues.h"
#include "host/ComPtr.h"
#include "host/PluginInterfaces.h"
#include "http/HeaderString.h"
#include "log/FailureTrace.h"

HRESULT CreateHTTPFileObject(uint32_t debugLevel, IUnknown* context, const char* url,
                             IQXValues* requestHeaders, IQXFileAccess** out, const char* protocol) {
  // The protocol name selects the plug-in, and null means plain http.
  if (!protocol) protocol = "http";
  if (!context) return QX_E_FAIL;

  ComPtr<IQXPluginLocator> locator;
  if (WW_FAILED_LOGGED(debugLevel, QXQuery(context, locator)) || !locator) return QX_E_FAIL;
  ComPtr<IUnknown> plugin;
  WW_LOG_IF_FAILED(debugLevel,
                   locator->FindPlugin("PluginType", "PLUGIN_FILE_SYSTEM", "FileProtocol", protocol,
                                       nullptr, nullptr, plugin.Put()));
  if (!plugin) return QX_E_FAIL;

  ComPtr<IQXFileFactory> fileFactory = plugin.TryQuery<IQXFileFactory>();
  // A file system that is no plug-in of its own needs no attach.
  ComPtr<IQXPlugin> pluginFace = plugin.TryQuery<IQXPlugin>();
  // A failed attach ends the call before any file object is made.
  if (pluginFace) WW_RETURN_IF_FAILED(debugLevel, pluginFace->AttachContext(context));
  if (!fileFactory) return QX_E_FAIL;

  ComPtr<IUnknown> object;
  WW_LOG_IF_FAILED(debugLevel, fileFactory->CreateFileObject(object.Put()));
  if (!object) return QX_E_FAIL;

  ComPtr<IQXFileAccess> file = object.TryQuery<IQXFileAccess>();
  ComPtr<IQXRequestHolder> holder = object.TryQuery<IQXRequestHolder>();
  ComPtr<IQXObjectFactory> factory;
  WW_LOG_IF_FAILED(debugLevel, QXQuery(context, factory));

  // Stays a failure unless SetRequest is reached, so a missing interface or request info is
  // reported as QX_E_FAIL.
  HRESULT result = QX_E_FAIL;
  if (file && holder && factory) {
    ComPtr<IQXRequestInfo> request;
    WW_LOG_IF_FAILED(debugLevel, factory->CreateObject(CLSID_QXRequestInfo, request.PutVoid()));
    if (request) {
      WW_LOG_IF_FAILED(debugLevel, request->SetURL(url));
      if (requestHeaders) {
        WW_LOG_IF_FAILED(debugLevel, request->SetRequestHeaders(requestHeaders));
      }
      result = holder->SetRequest(request.Get());
    }
  }
  // Only here is out written: the earlier returns leave it untouched. The file is handed over
  // whatever result says, so a caller may have one to release after a failure too. With a null
  // out, the local pointer releases it.
  if (out) {
    *out = file.Detach();
  }
  return result;
}

HRESULT BuildResponseProperties(uint32_t debugLevel, IUnknown* context, uint16_t actionType,
                                IQXFileAccess* file, IQXValues** out) {
  // Cleared before the checks, so a caller that passed out finds null after every failure.
  if (out) *out = nullptr;
  if (!context || !file || !out) return QX_E_FAIL;

  ComPtr<IQXObjectFactory> factory;
  WW_LOG_IF_FAILED(debugLevel, QXQuery(context, factory));
  if (!factory) return QX_E_FAIL;
  ComPtr<IQXValues> properties;
  WW_LOG_IF_FAILED(debugLevel, factory->CreateObject(CLSID_QXValues, properties.PutVoid()));
  if (!properties) return QX_E_FAIL;

  const char* url = nullptr;
  ComPtr<IQXValues> responseHeaders;
  ComPtr<IQXRequestHolder> holder;
  WW_LOG_IF_FAILED(debugLevel, QXQuery(file, holder));
  // Declared at this level, not inside the if, so that the request outlives the use of url, a bare
  // pointer obtained from it.
  ComPtr<IQXRequestInfo> request;
  if (holder && !WW_FAILED_LOGGED(debugLevel, holder->GetRequest(request.Put())) && request) {
    // After a failure url is set back to null, so that Request-URI is left out below instead of
    // being made from a doubtful pointer.
    if (WW_FAILED_LOGGED(debugLevel, request->GetURL(&url))) url = nullptr;
    // A request that failed before any answer came has no response headers.
    WW_MAY_BE_ABSENT(request->GetResponseHeaders(responseHeaders.Put()));
  }

  // responseHeaders is still null here when the file gave no request or no answer came.
  CopyValues(debugLevel, properties.Get(), responseHeaders.Get());
  if (url) {
    WW_LOG_IF_FAILED(debugLevel,
                     SetHeaderString("Request-URI", url, properties.Get(), factory.Get()));
  }
  // Set in every case, so even a request without URL or headers yields a list with its action
  // type.
  WW_LOG_IF_FAILED(debugLevel, properties->SetInteger("Cloud-ActionType", actionType));

  *out = properties.Detach();
  return QX_S_OK;
}

void NotifyCloudError(uint32_t debugLevel, IUnknown* context, HRESULT status,
                      IQXValues* properties) {
  // A null list, as BuildResponseProperties leaves after a failure, means that no notice is sent.
  if (!context || !properties) return;
  ComPtr<IQXCloudErrorSink> sink;
  // A host without a cloud error sink is told nothing.
  WW_MAY_BE_ABSENT(QXQuery(context, sink));
  if (sink) {
    WW_IGNORE_RESULT(debugLevel, sink->CloudRequestFailed(status, properties),
                     "the sink's answer changes nothing");
  }
}
