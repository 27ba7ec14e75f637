#include "cloud/QXWherewitProtocol.h"

#include <cjson/cJSON.h>

#include <new>

#include "cloud/JsonValues.h"
#include "log/FailureTrace.h"

namespace {

// RFC 3986 unreserved characters; every other byte of a query value is
// written as %XX so that it can neither end the value nor add a parameter.
bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Works on unsigned bytes so that the shift gives a table index of 0 to 15 even for bytes above
// 0x7F. For example "a&b" becomes "a%26b", and the two UTF-8 bytes C3 A9 become "%C3%A9". On
// false, *out may already hold part of the value.
bool AppendQueryValue(const char* value, CQXByteString* out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p; ++p) {
    if (IsUnreserved(*p)) {
      if (!out->Append(static_cast<char>(*p))) return false;
    } else {
      const char escaped[3] = {'%', kHex[*p >> 4], kHex[*p & 0x0F]};
      if (!out->Append(escaped, 3)) return false;
    }
  }
  return true;
}

}  // namespace

ComPtr<QXWherewitProtocol> QXWherewitProtocol::Create() noexcept {
  return ComPtr<QXWherewitProtocol>::Adopt(new (std::nothrow) QXWherewitProtocol());
}

QXWherewitProtocol::QXWherewitProtocol() noexcept = default;

QXWherewitProtocol::~QXWherewitProtocol() {
  sink_.Reset();
}

HRESULT QXCALL QXWherewitProtocol::Init(IUnknown* context, const char* serverURL,
                                        IQXPlaceResponse* sink, uint32_t timeout) {
  if (!sink) return QX_E_INVALIDARG;
  sink_ = ComPtr<IQXPlaceResponse>::Share(sink);
  // When the base refuses, sink_ stays held until Close, another Init or destruction.
  return QXCloudProtocol::Init(context, serverURL, timeout);
}

HRESULT QXCALL QXWherewitProtocol::Reset() {
  return QXCloudProtocol::Reset();
}

HRESULT QXCALL QXWherewitProtocol::Close() {
  // The sink goes first, so nothing the base does while closing can still reach the requestor.
  sink_.Reset();
  return QXCloudProtocol::Close();
}

HRESULT QXCALL QXWherewitProtocol::SetRequestHeaders(IQXValues* headers) {
  if (headers) {
    extraHeaders_ = ComPtr<IQXValues>::Share(headers);
    return QX_S_OK;
  }
  // Null headers mean more than "no extra headers": the state of the previous request is cleared
  // as well.
  WW_IGNORE_RESULT(debugLevel_, Reset(), "Reset always succeeds");
  extraHeaders_.Reset();
  return QX_S_OK;
}

bool QXWherewitProtocol::AppendPlacesPath(double latitude, double longitude, const char* locale,
                                          CQXByteString* out) {
  // Built apart from *out, so a failure while formatting or escaping leaves the caller's text
  // untouched. Twelve decimals are always written: latitude 47.5 gives "lat=47.500000000000".
  CQXByteString path;
  if (!path.Format("v1/system/places?lat=%.12lf&long=%.12lf&place_data=true", latitude,
                   longitude)) {
    return false;
  }
  if (locale && *locale) {
    if (!path.Append("&locale=") || !AppendQueryValue(locale, &path)) return false;
  }
  return out->Append(path);
}

HRESULT QXCALL QXWherewitProtocol::ResolvePlace(double latitude, double longitude,
                                                const char* locale) {
  requestKind_ = kRequestKindPlaces;
  methodSelector_ = kCloudMethodGet;
  WW_IGNORE_RESULT(debugLevel_, Reset(), "Reset always succeeds");
  // Starts from a copy, so baseURL_ stays unchanged for the next lookup. If the path cannot be
  // added, nothing has been sent and no callback follows.
  CQXByteString url(baseURL_);
  if (!AppendPlacesPath(latitude, longitude, locale, &url)) return QX_E_OUTOFMEMORY;
  requestURL_ = url;
  return SendRequest();
}

void QXWherewitProtocol::OnResponseHeaders(IQXValues* headers) {
  if (sink_ && headers) {
    WW_IGNORE_RESULT(debugLevel_, sink_->ResponseHeaders(headers),
                     "the headers are news to the sink; its answer changes nothing");
  }
  // The sink may have called Close from inside ResponseHeaders; the stat must not be started then.
  if (closed_) return;
  QXCloudProtocol::OnResponseHeaders(headers);
}

void QXWherewitProtocol::OnRequestFailed(IQXValues* headers) {
  if (sink_ && headers) {
    WW_IGNORE_RESULT(debugLevel_, sink_->ResponseHeaders(headers),
                     "the headers are news to the sink; its answer changes nothing");
  }
  QXCloudProtocol::OnRequestFailed(headers);
}

void QXWherewitProtocol::OnReplyComplete() {
  if (requestKind_ != kRequestKindPlaces) return;
  FreeJsonRoot();
  jsonRoot_ = cJSON_Parse(replyText_.Text());
  replyText_.Release();
  status_ = jsonRoot_ ? QX_S_OK : QX_E_FAIL;
  if (!jsonRoot_) {
    WW_TRACE(debugLevel_, "reply: not JSON");
    return;
  }

  IQXValueMap* map = nullptr;
  const HRESULT converted = WW_LOG_IF_FAILED(
      debugLevel_, JsonObjectToValueMap(debugLevel_, jsonRoot_, &map, factory_.Get()));
  ComPtr<IQXValueMap> reply = ComPtr<IQXValueMap>::Adopt(map);
  if (QX_FAILED(converted)) {
    status_ = converted;
  } else if (!reply) {
    // No factory to make the map with: nothing the requestor could read.
    WW_TRACE(debugLevel_, "reply: no value map made");
    status_ = QX_E_FAIL;
  } else if (sink_) {
    WW_IGNORE_RESULT(debugLevel_, sink_->PlaceResolved(reply.Get()),
                     "the report is made; the sink's answer has no one to go to");
  }
}

void QXWherewitProtocol::ReportError() {
  if (sink_) {
    WW_IGNORE_RESULT(debugLevel_, sink_->PlaceFailed(status_, failureProperties_.Get()),
                     "the report is made; the sink's answer has no one to go to");
  }
}
