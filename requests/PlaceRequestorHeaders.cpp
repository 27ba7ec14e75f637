// PlaceRequestor: the server time offset and the request headers.
#include "http/DateStamp.h"
#include "http/HeaderString.h"
#include "log/FailureTrace.h"
#include "requests/PlaceRequestor.h"
#include "support/ProductVersion.h"

namespace {

// Client product code, a slash, the client version.
const char kClientVersion[] =
    "vnt2"
    "/" WHEREWIT_VERSION_TEXT;

}  // namespace

HRESULT QXCALL PlaceRequestor::ResponseHeaders(IQXValues* headers) {
  if (!headers) return QX_S_OK;
  ComPtr<IQXByteBuffer> text;
  if (QX_FAILED(headers->GetString("Date", text.Put())) || !text) return QX_S_OK;
  const DateStamp now;
  const DateStamp date(text->GetBytes());
  // A "Date" that does not parse says nothing about the server's clock;
  // taking -1 for it would date every following request near 1970.
  if (date.Seconds() == -1) return QX_S_OK;
  serverTimeOffset_ = static_cast<int64_t>(static_cast<double>(date.Seconds()) -
                                           static_cast<double>(now.Seconds()));
  return QX_S_OK;
}

IQXValues* PlaceRequestor::BuildRequestHeaders() noexcept {
  if (!requestHeaders_) {
    if (!factory_) {
      WW_TRACE(debugLevel_, "request headers: no object factory");
      return nullptr;
    }
    if (WW_FAILED_LOGGED(debugLevel_,
                         factory_->CreateObject(CLSID_QXValues, requestHeaders_.PutVoid())) ||
        !requestHeaders_) {
      WW_TRACE(debugLevel_, "request headers: no headers list");
      requestHeaders_.Reset();
      return nullptr;
    }
  }
  // The low 32 bits in two's complement: a negative offset is a large value.
  // Kept on purpose: the bag's integers are 32-bit, the header goes out in
  // this form, and SetDateHeader adds it back in 32-bit arithmetic.
  WW_LOG_IF_FAILED(
      debugLevel_,
      requestHeaders_->SetInteger("ServiceTimeOffset",
                                  static_cast<uint32_t>(static_cast<uint64_t>(serverTimeOffset_))));
  WW_LOG_IF_FAILED(debugLevel_, SetHeaderString("X-ZTC-CLIENT-VERSION", kClientVersion,
                                                requestHeaders_.Get(), factory_.Get()));
  return requestHeaders_.Get();
}
