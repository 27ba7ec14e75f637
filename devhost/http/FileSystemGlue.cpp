/*
 * Bridges the network file systems to the host's reference-counted objects: it reads and writes a
 * request's URL and headers, builds property lists and byte buffers, and reaches the context's
 * loop and plug-in locator. NewValues and NewBuffer query the context for its object factory, and
 * SetText and ResponseHeaderList build on them. A null request or property list gives an empty
 * result or no action, so callers test what they get back.
 */
#include "devhost/http/FileSystemGlue.h"

#include <string>

#include "devhost/ByteBuffer.h"
#include "devhost/RequestInfo.h"
#include "devhost/Values.h"

namespace devhost {
namespace net {

std::string RequestURL(IQXRequestInfo* request) {
  ComPtr<RequestInfo> info = RequestInfo::From(request);
  return info ? info->Url() : std::string();
}

ComPtr<IQXValues> RequestHeaders(IQXRequestInfo* request) {
  ComPtr<RequestInfo> info = RequestInfo::From(request);
  return info ? info->RequestHeaders() : ComPtr<IQXValues>();
}

void SetRequestURL(IQXRequestInfo* request, const char* url) {
  if (request) request->SetURL(url);
}

void SetRequestHeadersOf(IQXRequestInfo* request, IQXValues* headers) {
  if (request) request->SetRequestHeaders(headers);
}

void SetResponseHeaders(IQXRequestInfo* request, IQXValues* headers) {
  ComPtr<RequestInfo> info = RequestInfo::From(request);
  if (info) info->SetResponseHeaders(headers);
}

// No error code is passed on: a null result is the caller's only sign that the context or its
// factory could not deliver.
ComPtr<IQXValues> NewValues(IUnknown* context) {
  ComPtr<IQXObjectFactory> factory;
  ComPtr<IQXValues> values;
  if (context && QX_SUCCEEDED(QXQuery(context, factory)) && factory) {
    factory->CreateObject(CLSID_QXValues, values.PutVoid());
  }
  return values;
}

ComPtr<IQXByteBuffer> NewBuffer(IUnknown* context, const void* bytes, uint32_t length) {
  ComPtr<IQXObjectFactory> factory;
  ComPtr<IQXByteBuffer> buffer;
  if (context && QX_SUCCEEDED(QXQuery(context, factory)) && factory) {
    factory->CreateObject(CLSID_QXByteBuffer, buffer.PutVoid());
  }
  // A buffer that could not take the bytes is dropped, so callers see either a filled buffer or
  // null.
  if (buffer && QX_FAILED(buffer->SetBytes(bytes, length))) buffer.Reset();
  return buffer;
}

void SetText(IQXValues* values, IUnknown* context, const char* name, const std::string& text) {
  if (!values) return;
  // The length includes the zero byte that c_str() supplies: "abc" is stored as 4 bytes.
  ComPtr<IQXByteBuffer> buffer =
      NewBuffer(context, text.c_str(), static_cast<uint32_t>(text.size() + 1));
  if (buffer) values->SetString(name, buffer.Get());
}

std::vector<std::pair<std::string, std::string>> HeaderLines(IQXValues* headers) {
  std::vector<std::pair<std::string, std::string>> lines;
  if (!headers) return lines;
  const char* name = nullptr;
  IQXByteBuffer* raw = nullptr;
  for (HRESULT hr = headers->GetFirstString(&name, &raw); QX_SUCCEEDED(hr);
       hr = headers->GetNextString(&name, &raw)) {
    // Adopt takes over the reference the enumeration returned, so it is released at the end of
    // each round.
    ComPtr<IQXByteBuffer> buffer = ComPtr<IQXByteBuffer>::Adopt(raw);
    lines.emplace_back(name ? name : "", BufferText(buffer.Get()));
    raw = nullptr;
  }
  // Integers are a second enumeration, so they follow all the strings in the result.
  uint32_t value = 0;
  for (HRESULT hr = headers->GetFirstInteger(&name, &value); QX_SUCCEEDED(hr);
       hr = headers->GetNextInteger(&name, &value)) {
    lines.emplace_back(name ? name : "", std::to_string(value));
  }
  return lines;
}

HRESULT OpenResultForStatus(uint32_t status) {
  // 404 is 0x194 and gives 0x80190194, while 399 or a redirect such as 302 gives QX_S_OK.
  return status >= 400 ? QX_E_HTTP_STATUS_BASE + static_cast<HRESULT>(status) : QX_S_OK;
}

ComPtr<IQXValues> ResponseHeaderList(
    IUnknown* context, const std::vector<std::pair<std::string, std::string>>& headers,
    uint32_t status) {
  ComPtr<IQXValues> list = NewValues(context);
  if (!list) return list;
  for (const auto& h : headers) SetText(list.Get(), context, h.first.c_str(), h.second);
  list->SetInteger("_statuscode", status);
  return list;
}

}  // namespace net
}  // namespace devhost

#include "devhost/HostContext.h"

namespace devhost {
namespace net {

EventLoop* LoopOfContext(IUnknown* context) {
  HostContext* host = HostContext::FromUnknown(context);
  return host ? &host->Loop() : nullptr;
}

void RegisterFileSystemPlugin(IUnknown* context, const char* protocol, IUnknown* plugin) {
  HostContext* host = HostContext::FromUnknown(context);
  if (host && protocol && plugin) host->Locator().RegisterFileSystem(protocol, plugin);
}

}  // namespace net
}  // namespace devhost
