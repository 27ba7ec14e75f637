#include "cloud/QXCloudProtocol.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <utility>

#include "cloud/HttpFileObject.h"
#include "cloud/JsonValues.h"
#include "cloud/RequestSigner.h"
#include "http/DateHeader.h"
#include "http/HeaderString.h"
#include "log/DebugLevel.h"
#include "log/FailureTrace.h"

namespace {

// Host hint codes of the non-GET methods.
constexpr uint32_t kHintPost = 9;
constexpr uint32_t kHintPut = 10;
constexpr uint32_t kHintDelete = 11;
// Mode of Open for an HTTP request.
constexpr uint32_t kOpenModeHttp = 5;
// "Cloud-ActionType" of a failed cloud request.
constexpr uint16_t kActionTypeRequest = 8;

}  // namespace

QXCloudProtocol::QXCloudProtocol() noexcept = default;

QXCloudProtocol::~QXCloudProtocol() {
  Close();
}

HRESULT QXCloudProtocol::Init(IUnknown* context, const char* baseURL, uint32_t timeout) {
  if (!context || !baseURL) return QX_E_INVALIDARG;
  context_ = ComPtr<IUnknown>::Share(context);
  // Without its base URL every request would go to the path alone: the
  // caller must learn that the transaction did not start.
  if (!baseURL_.Assign(baseURL)) return QX_E_OUTOFMEMORY;

  HRESULT status = QXQuery(context, factory_);
  if (QX_SUCCEEDED(status)) status = QXQuery(context, scheduler_);
  if (QX_SUCCEEDED(status) && (!factory_ || !scheduler_)) status = QX_E_NOINTERFACE;
  timeout_ = timeout;
  // Without a factory no request can be issued, and without a scheduler no
  // reply read beyond its first chunk: the caller must not keep a
  // transaction that fails or stalls every request.
  if (QX_FAILED(status)) return status;
  {
    // The reuse setting and the debug level are optional: without a
    // registry, reuse stays allowed and the traces stay off.
    ComPtr<IQXPropertyRegistry> registry;
    WW_MAY_BE_ABSENT(QXQuery(context, registry));
    if (registry) {
      // The requestor's level: the transaction traces as the requestor logs.
      ReadDebugLevel(registry.Get(), "config.DebugLevel", &debugLevel_);
      uint32_t disable = 0;
      if (QX_SUCCEEDED(
              registry->GetIntegerByName("config.CloudManager.DisableHTTPObjectReuse", &disable)) &&
          disable > 0) {
        reuseDisabled_ = 1;
      }
    }
  }
  return QX_S_OK;
}

HRESULT QXCALL QXCloudProtocol::Reset() {
  ++exchange_;
  // Whatever the previous exchange still had coming is not for the next one.
  ended_ = 1;
  CancelRead();
  deferredFailure_ = 0;
  textEnded_ = 0;
  status_ = 0;
  announcedLength_ = 0;
  readSize_ = 0;
  bytesReceived_ = 0;
  requestURL_.Release();
  // A reply whose reading failed part-way must not become the start of the
  // next one.
  replyText_.Release();
  requestBody_.Reset();
  failureProperties_.Reset();
  FreeJsonRoot();
  return QX_S_OK;
}

HRESULT QXCloudProtocol::SendRequest() {
  if (!factory_) {
    status_ = QX_E_FAIL;
    ended_ = 1;
    return status_;
  }
  ended_ = 0;

  ComPtr<IQXValues> bag;
  WW_LOG_IF_FAILED(debugLevel_, factory_->CreateObject(CLSID_QXValues, bag.PutVoid()));
  if (!bag) {
    WW_TRACE(debugLevel_, "request: no header bag, the request goes without headers");
  } else {
    if (requestBody_) {
      CQXByteString length;
      length.Format("%lu", static_cast<unsigned long>(requestBody_->GetSize()));
      // "Content-length" with a small l, kept on purpose: requests have
      // always carried it so.
      WW_LOG_IF_FAILED(debugLevel_,
                       SetHeaderString("Content-length", length.Text(), bag.Get(), factory_.Get()));
      WW_LOG_IF_FAILED(debugLevel_, SetHeaderString("Content-Type", "application/json", bag.Get(),
                                                    factory_.Get()));
    }
    if (extraHeaders_) CopyValues(debugLevel_, bag.Get(), extraHeaders_.Get());
    WW_LOG_IF_FAILED(debugLevel_, SetDateHeader(bag.Get(), factory_.Get()));
    CQXByteString signature;
    Sign("vnt2", requestURL_.Text(), methodSelector_, bag.Get(), signature);
    if (!signature.IsEmpty()) {
      WW_LOG_IF_FAILED(debugLevel_, SetHeaderString("X-ZTC-AUTHORIZATION", signature.Text(),
                                                    bag.Get(), factory_.Get()));
    } else {
      WW_TRACE(debugLevel_, "request: no signature, the request goes unsigned");
    }
  }

  HRESULT status = QX_S_OK;
  if (fileObject_) {
    if (!reuseDisabled_) {
      ComPtr<IQXHTTPObjectReuse> reuse;
      status = QXQuery(fileObject_.Get(), reuse);
      if (reuse) {
        WW_LOG_IF_FAILED(debugLevel_, reuse->PrepareReuse());
        ApplyFileOptions();
        status = WW_LOG_IF_FAILED(debugLevel_, reuse->Reopen(requestURL_.Text(), bag.Get(), 0));
      }
      if (QX_FAILED(status)) {
        // The old object cannot carry this request: start afresh.
        status = QX_S_OK;
        DropFileObject();
      }
    } else {
      DropFileObject();
    }
  }

  if (!fileObject_) {
    status = WW_LOG_IF_FAILED(debugLevel_,
                              CreateHTTPFileObject(debugLevel_, context_.Get(), requestURL_.Text(),
                                                   bag.Get(), fileObject_.Put(), "http"));
    if (QX_SUCCEEDED(status) && fileObject_) {
      ApplyFileOptions();
      status = WW_LOG_IF_FAILED(
          debugLevel_, fileObject_->Open(kOpenModeHttp, static_cast<IQXFileResponse*>(this)));
    }
  }

  status_ = status;
  // A request that was not issued has no callback to wait for.
  if (QX_FAILED(status)) ended_ = 1;
  return status;
}

void QXCloudProtocol::ApplyFileOptions() {
  if (!fileObject_) return;
  switch (methodSelector_) {
    case kCloudMethodPost:
      WW_LOG_IF_FAILED(debugLevel_, fileObject_->SetHint(kHintPost));
      break;
    case kCloudMethodPut:
      WW_LOG_IF_FAILED(debugLevel_, fileObject_->SetHint(kHintPut));
      break;
    case kCloudMethodDelete:
      WW_LOG_IF_FAILED(debugLevel_, fileObject_->SetHint(kHintDelete));
      break;
    default:
      break;
  }
  if (timeout_ > 0) {
    ComPtr<IQXRequestTimeout> timeout = fileObject_.TryQuery<IQXRequestTimeout>();
    if (timeout) WW_LOG_IF_FAILED(debugLevel_, timeout->SetTimeout(timeout_));
  }
}

HRESULT QXCALL QXCloudProtocol::OpenComplete(HRESULT status) {
  const ComPtr<IQXCallback> self = KeepAlive();
  CancelRead();
  if (closed_ || ended_) return QX_S_OK;
  status_ = status;

  ComPtr<IQXValues> headers;
  ComPtr<IQXRequestInfo> request;
  ComPtr<IQXRequestHolder> holder = fileObject_.TryQuery<IQXRequestHolder>();
  if (holder && !WW_FAILED_LOGGED(debugLevel_, holder->GetRequest(request.Put())) && request) {
    if (WW_FAILED_LOGGED(debugLevel_, request->GetResponseHeaders(headers.Put()))) headers.Reset();
  }

  if (QX_FAILED(status)) {
    ended_ = 1;
    OnRequestFailed(headers.Get());
  } else {
    OnResponseHeaders(headers.Get());
  }
  return QX_S_OK;
}

HRESULT QXCALL QXCloudProtocol::CloseComplete(HRESULT) {
  return QX_S_OK;
}

HRESULT QXCALL QXCloudProtocol::SeekComplete(HRESULT) {
  return QX_S_OK;
}

void QXCloudProtocol::OnResponseHeaders(IQXValues*) {
  if (closed_ || ended_) return;
  ComPtr<IQXFileStatQuery> stat = fileObject_.TryQuery<IQXFileStatQuery>();
  if (!stat) {
    // No way to learn the reply's length or start reading it.
    WW_TRACE(debugLevel_, "reply: the file object has no stat query");
    EndWithFailure(QX_E_NOINTERFACE);
    return;
  }
  const uint32_t exchange = exchange_;
  const HRESULT hr =
      WW_LOG_IF_FAILED(debugLevel_, stat->Stat(static_cast<IQXFileStatResponse*>(this)));
  // Refused: no StatComplete is coming, so the exchange ends here, unless
  // the host completed it inside the call after all.
  if (QX_FAILED(hr) && !closed_ && !ended_ && exchange == exchange_) EndWithFailure(hr);
}

HRESULT QXCALL QXCloudProtocol::StatComplete(HRESULT status, uint64_t size, uint32_t, uint32_t,
                                             uint32_t, uint32_t) {
  const ComPtr<IQXCallback> self = KeepAlive();
  if (closed_ || ended_ || !fileObject_) return QX_S_OK;

  announcedLength_ = (QX_SUCCEEDED(status) && size != 0) ? size : kCloudNoLength;
  if (announcedLength_ != kCloudNoLength && announcedLength_ > replyLimit_) {
    FailTooLarge();
    return QX_S_OK;
  }
  readSize_ = (announcedLength_ != kCloudNoLength && announcedLength_ <= kCloudChunkSize)
                  ? static_cast<uint32_t>(announcedLength_)
                  : kCloudChunkSize;
  const uint32_t exchange = exchange_;
  const HRESULT hr = WW_LOG_IF_FAILED(debugLevel_, fileObject_->Read(readSize_));
  if (QX_FAILED(hr) && !closed_ && !ended_ && exchange == exchange_) EndWithFailure(hr);
  return QX_S_OK;
}

HRESULT QXCALL QXCloudProtocol::ReadComplete(HRESULT status, IQXByteBuffer* chunk) {
  const ComPtr<IQXCallback> self = KeepAlive();
  if (closed_ || ended_) return QX_S_OK;

  status_ = status;
  uint32_t n = 0;
  if (QX_SUCCEEDED(status) && chunk) {
    n = chunk->GetSize();
    if (n > 0) {
      if (bytesReceived_ + n > replyLimit_) {
        FailTooLarge();
        return QX_S_OK;
      }
      bytesReceived_ += n;
      // The reply's text ends at its first zero byte: the rest of that chunk
      // and every later chunk count towards the bytes received but add no
      // text, so that no text is ever joined across a zero byte. The chunk is
      // the host's and is read, not changed.
      const char* bytes = chunk->GetBytes();
      if (!textEnded_ && bytes) {
        const void* zero = std::memchr(bytes, 0, n);
        const uint32_t textLength =
            zero ? static_cast<uint32_t>(static_cast<const char*>(zero) - bytes) : n;
        if (zero) textEnded_ = 1;
        if (textLength > 0 && !replyText_.Append(bytes, static_cast<int32_t>(textLength))) {
          status_ = QX_E_OUTOFMEMORY;
        }
      }
    }
  }

  if (QX_SUCCEEDED(status_) && n == 0 && announcedLength_ != kCloudNoLength &&
      bytesReceived_ != announcedLength_) {
    // An empty chunk is the end of the data. Short of the announced length
    // the reply was cut off, as when the connection drops; past it the reply
    // is not the one announced. Reading again would only repeat this.
    status_ = bytesReceived_ < announcedLength_ ? QX_E_HTTP_CONNECTION_LOST : QX_E_FAIL;
  }

  if (QX_SUCCEEDED(status_)) {
    uint32_t next;
    if (announcedLength_ == kCloudNoLength) {
      // Without a length only an empty chunk ends the reply: a host may hand
      // over the bytes as they arrive, fewer than were asked for.
      next = (n == 0) ? 0 : kCloudChunkSize;
    } else if (bytesReceived_ == announcedLength_) {
      next = 0;
    } else {
      const uint64_t remaining = announcedLength_ - bytesReceived_;
      next = (remaining >= 1 && remaining <= kCloudChunkSize) ? static_cast<uint32_t>(remaining)
                                                              : kCloudChunkSize;
    }
    readSize_ = next;
    if (next != 0) {
      // Nothing scheduled means no read would ever come.
      if (!ScheduleRead(0)) status_ = QX_E_FAIL;
    } else {
      const uint32_t exchange = exchange_;
      ended_ = 1;
      OnReplyComplete();
      // The sink may have started the next exchange from inside its report;
      // what follows belonged to this one, which has been reported.
      if (exchange != exchange_) return QX_S_OK;
    }
  }

  FreeJsonRoot();
  if (QX_FAILED(status_)) {
    ended_ = 1;
    readSize_ = 0;
    if (!closed_) ReportError();
  }
  return QX_S_OK;
}

void QXCloudProtocol::FailTooLarge() {
  // Nothing more of this reply is taken in, whatever the host still sends.
  ended_ = 1;
  readSize_ = 0;
  replyText_.Release();
  deferredFailure_ = QX_E_REPLY_TOO_LARGE;
  if (ScheduleRead(0)) return;
  // No scheduler to come back on: end it now rather than never.
  deferredFailure_ = 0;
  status_ = QX_E_REPLY_TOO_LARGE;
  DropFileObject();
  if (!closed_) ReportError();
}

void QXCloudProtocol::EndWithFailure(HRESULT status) {
  ended_ = 1;
  CancelRead();
  readSize_ = 0;
  status_ = status;
  FreeJsonRoot();
  if (!closed_) ReportError();
}

bool QXCloudProtocol::ScheduleRead(uint32_t delay) {
  if (!scheduler_) return false;
  CancelRead();
  readHandle_ = scheduler_->ScheduleAfter(static_cast<IQXCallback*>(this), delay);
  return readHandle_ != 0;
}

void QXCloudProtocol::CancelRead() {
  if (readHandle_ == 0) return;
  if (scheduler_) {
    WW_IGNORE_RESULT(debugLevel_, scheduler_->Cancel(readHandle_),
                     "a read that has run or gone needs no cancelling");
  }
  readHandle_ = 0;
}

HRESULT QXCALL QXCloudProtocol::Run() {
  const ComPtr<IQXCallback> self = KeepAlive();
  readHandle_ = 0;
  if (closed_) return QX_S_OK;
  if (deferredFailure_ != 0) {
    // The file object's callback that found the failure has returned: the
    // object can be closed now.
    status_ = deferredFailure_;
    deferredFailure_ = 0;
    DropFileObject();
    if (!closed_) ReportError();
    return QX_S_OK;
  }
  if (ended_ || !fileObject_) return QX_S_OK;
  const uint32_t exchange = exchange_;
  const HRESULT hr = WW_LOG_IF_FAILED(debugLevel_, fileObject_->Read(readSize_));
  // Refused: no ReadComplete is coming for this read.
  if (QX_FAILED(hr) && !closed_ && !ended_ && exchange == exchange_) EndWithFailure(hr);
  return QX_S_OK;
}

HRESULT QXCALL QXCloudProtocol::WriteComplete(HRESULT) {
  if (closed_) return QX_S_OK;
  if (!fileObject_ || !requestBody_) return QX_E_FAIL;
  const HRESULT result = WW_LOG_IF_FAILED(debugLevel_, fileObject_->Write(requestBody_.Get()));
  if (QX_SUCCEEDED(result)) requestBody_.Reset();
  return result;
}

void QXCloudProtocol::OnRequestFailed(IQXValues*) {
  if (closed_) return;
  if (!context_ || !fileObject_) {
    WW_TRACE(debugLevel_, "failed request: no context or file object, no report");
    return;
  }
  failureProperties_.Reset();
  // Without properties the failure is still reported, with none.
  WW_LOG_IF_FAILED(debugLevel_,
                   BuildResponseProperties(debugLevel_, context_.Get(), kActionTypeRequest,
                                           fileObject_.Get(), failureProperties_.Put()));
  NotifyCloudError(debugLevel_, context_.Get(), status_, failureProperties_.Get());
  if (!closed_) ReportError();
}

void QXCloudProtocol::OnReplyComplete() {}

void QXCloudProtocol::ReportError() {}

void QXCloudProtocol::DropFileObject() {
  ComPtr<IQXFileAccess> file = std::move(fileObject_);
  if (file) {
    WW_IGNORE_RESULT(debugLevel_, file->Close(), "the object is let go whatever Close says");
  }
}

void QXCloudProtocol::FreeJsonRoot() {
  if (jsonRoot_) {
    cJSON_Delete(jsonRoot_);
    jsonRoot_ = nullptr;
  }
}

HRESULT QXCloudProtocol::Close() {
  if (closed_) return QX_S_OK;
  closed_ = 1;
  ended_ = 1;
  deferredFailure_ = 0;
  FreeJsonRoot();
  CancelRead();
  scheduler_.Reset();
  DropFileObject();
  extraHeaders_.Reset();
  failureProperties_.Reset();
  requestBody_.Reset();
  factory_.Reset();
  context_.Reset();
  baseURL_.Release();
  requestURL_.Release();
  return QX_S_OK;
}
