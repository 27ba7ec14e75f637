// A places transaction whose replies the test delivers by hand, and the
// factory the requestor is given to make them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cloud/IQXWherewit.h"
#include "devhost/ComObject.h"
#include "devhost/Values.h"
#include "host/Host.h"

// One ResolvePlace as the transaction saw it, with the extra request
// headers as they were at that moment.
struct SentRequest {
  double latitude = 0;
  double longitude = 0;
  std::string locale;  // "" for null or empty
  bool hadHeaders = false;
  bool hadOffset = false;
  uint32_t serviceTimeOffset = 0;
  std::string clientVersion;
};

class ScriptedWherewit final : public devhost::ComObject<IQXWherewit> {
 public:
  ScriptedWherewit() : ComObject("ScriptedWherewit") {}

  // What the next calls answer.
  HRESULT initResult = QX_S_OK;
  HRESULT resolveResult = QX_S_OK;
  // Whether a reply holds a reference on the sink of its own for the call;
  // the real transaction calls through the one it keeps, which Close drops.
  bool holdSinkDuringReply = true;

  // What the requestor did.
  std::string serverURL;
  bool initialised = false;
  bool closed = false;
  std::vector<SentRequest> sent;

  // The server's answer to the request in flight: response headers (with
  // "Date" when given), then the reply map with place and place data.
  // Nothing reaches a closed transaction. False when nothing was delivered.
  bool Answer(const char* place, const char* placeData = nullptr, const char* date = nullptr) {
    if (!sink_ || closed) return false;
    ComPtr<IQXPlaceResponse> held;
    if (holdSinkDuringReply) held = sink_;
    IQXPlaceResponse* sink = sink_.Get();
    if (date) {
      ComPtr<devhost::Values> headers = devhost::Values::Create();
      headers->SetStringValue("Date", date);
      sink->ResponseHeaders(headers.Get());
    }
    ComPtr<devhost::ValueMap> reply = devhost::ValueMap::Create();
    if (place) reply->SetText("place", place);
    if (placeData) reply->SetText("place_data", placeData);
    sink->PlaceResolved(reply.Get());
    return true;
  }

  // A failed exchange. statusCode 0: no response properties at all.
  // retryAfter null: no "Retry-After".
  bool Fail(HRESULT status, uint32_t statusCode = 0, const char* retryAfter = nullptr) {
    if (!sink_ || closed) return false;
    ComPtr<IQXPlaceResponse> held;
    if (holdSinkDuringReply) held = sink_;
    IQXPlaceResponse* sink = sink_.Get();
    if (statusCode == 0) {
      sink->PlaceFailed(status, nullptr);
      return true;
    }
    ComPtr<devhost::Values> properties = devhost::Values::Create();
    properties->SetIntegerValue("_statuscode", statusCode);
    if (retryAfter) properties->SetStringValue("Retry-After", retryAfter);
    sink->ResponseHeaders(properties.Get());
    sink->PlaceFailed(status, properties.Get());
    return true;
  }

  HRESULT QXCALL Init(IUnknown*, const char* url, IQXPlaceResponse* sink, uint32_t) override {
    serverURL = url ? url : "";
    sink_ = ComPtr<IQXPlaceResponse>::Share(sink);
    initialised = QX_SUCCEEDED(initResult);
    return initResult;
  }
  HRESULT QXCALL Reset() override { return QX_S_OK; }
  HRESULT QXCALL Close() override {
    closed = true;
    sink_.Reset();
    headers_.Reset();
    return QX_S_OK;
  }
  HRESULT QXCALL SetRequestHeaders(IQXValues* headers) override {
    headers_ = ComPtr<IQXValues>::Share(headers);
    return QX_S_OK;
  }
  HRESULT QXCALL ResolvePlace(double latitude, double longitude, const char* locale) override {
    SentRequest request;
    request.latitude = latitude;
    request.longitude = longitude;
    request.locale = locale ? locale : "";
    if (headers_) {
      request.hadHeaders = true;
      request.hadOffset =
          QX_SUCCEEDED(headers_->GetInteger("ServiceTimeOffset", &request.serviceTimeOffset));
      ComPtr<IQXByteBuffer> version;
      if (QX_SUCCEEDED(headers_->GetString("X-ZTC-CLIENT-VERSION", version.Put())) && version) {
        request.clientVersion = version->GetBytes();
      }
    }
    sent.push_back(request);
    return resolveResult;
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid || iid == IQXWherewit::iid) return static_cast<IQXWherewit*>(this);
    return nullptr;
  }

 private:
  ComPtr<IQXPlaceResponse> sink_;
  ComPtr<IQXValues> headers_;
};

// Every transaction the requestor made, in order; the factory below fills it.
struct ScriptedTransactions {
  std::vector<ComPtr<ScriptedWherewit>> made;
  HRESULT initResult = QX_S_OK;  // given to every new transaction
  bool refuse = false;           // the factory fails as out of memory
  bool holdOff = false;          // the factory has none for now (QX_S_FALSE)

  static ScriptedTransactions*& Current() {
    static ScriptedTransactions* current = nullptr;
    return current;
  }
  static HRESULT Make(ComPtr<IQXWherewit>& out) {
    out = nullptr;
    ScriptedTransactions* self = Current();
    if (!self || self->refuse) return QX_E_OUTOFMEMORY;
    if (self->holdOff) return QX_S_FALSE;
    ComPtr<ScriptedWherewit> made =
        ComPtr<ScriptedWherewit>::Adopt(devhost::NewObject<ScriptedWherewit>());
    made->initResult = self->initResult;
    self->made.push_back(made);
    out = made;
    return QX_S_OK;
  }
  ScriptedWherewit* Last() const { return made.empty() ? nullptr : made.back().Get(); }
};
