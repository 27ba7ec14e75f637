// Shared pieces of the transport tests: a sink that records what the places
// transaction reports, and a fixture with a development host context and one
// places transaction on it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/CreateWherewitProtocol.h"
#include "devhost/ByteBuffer.h"
#include "devhost/ComObject.h"
#include "devhost/Values.h"
#include "devhost/testing/DevHostFixture.h"
#include "host/Host.h"

namespace transport_test {

// One call the transaction made on its sink.
struct SinkEvent {
  enum Kind { kHeaders, kResolved, kFailed } kind = kHeaders;
  HRESULT status = 0;
  bool hadProperties = false;
  uint32_t statusCode = 0;  // "_statuscode" of headers or failure properties
  std::string requestURI;   // "Request-URI" of failure properties
  uint32_t actionType = 0;  // "Cloud-ActionType"
  std::string place;        // "place" of the reply map
  std::string placeData;    // "place_data" of the reply map
  std::string retryAfter;   // "Retry-After" of headers or properties
};

inline std::string TextOf(IQXValues* values, const char* name) {
  IQXByteBuffer* buffer = nullptr;
  if (!values || QX_FAILED(values->GetString(name, &buffer)) || !buffer) return "";
  std::string text = buffer->GetBytes();
  buffer->Release();
  return text;
}

class RecordingSink final : public devhost::ComObject<IQXPlaceResponse> {
 public:
  RecordingSink() : ComObject("RecordingSink") {}

  std::vector<SinkEvent> events;
  // Called inside PlaceResolved / PlaceFailed (e.g. to close the transaction).
  std::function<void()> onOutcome;

  int Outcomes() const {
    int n = 0;
    for (const SinkEvent& e : events) n += e.kind != SinkEvent::kHeaders;
    return n;
  }
  const SinkEvent* Last() const { return events.empty() ? nullptr : &events.back(); }
  std::string Kinds() const {
    std::string s;
    for (const SinkEvent& e : events) {
      if (!s.empty()) s += ",";
      s += e.kind == SinkEvent::kHeaders    ? "headers"
           : e.kind == SinkEvent::kResolved ? "resolved"
                                            : "failed";
    }
    return s;
  }

  HRESULT QXCALL PlaceResolved(IQXValueMap* reply) override {
    SinkEvent e;
    e.kind = SinkEvent::kResolved;
    const char* text = nullptr;
    if (reply && QX_SUCCEEDED(reply->GetText("place", &text)) && text) e.place = text;
    text = nullptr;
    if (reply && QX_SUCCEEDED(reply->GetText("place_data", &text)) && text) e.placeData = text;
    events.push_back(e);
    if (onOutcome) onOutcome();
    return QX_S_OK;
  }
  HRESULT QXCALL PlaceFailed(HRESULT status, IQXValues* properties) override {
    SinkEvent e;
    e.kind = SinkEvent::kFailed;
    e.status = status;
    Describe(properties, &e);
    events.push_back(e);
    if (onOutcome) onOutcome();
    return QX_S_OK;
  }
  HRESULT QXCALL ResponseHeaders(IQXValues* headers) override {
    SinkEvent e;
    e.kind = SinkEvent::kHeaders;
    Describe(headers, &e);
    events.push_back(e);
    return QX_S_OK;
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid || iid == IQXPlaceResponse::iid)
      return static_cast<IQXPlaceResponse*>(this);
    return nullptr;
  }

 private:
  static void Describe(IQXValues* values, SinkEvent* e) {
    e->hadProperties = values != nullptr;
    if (!values) return;
    values->GetInteger("_statuscode", &e->statusCode);
    values->GetInteger("Cloud-ActionType", &e->actionType);
    e->requestURI = TextOf(values, "Request-URI");
    e->retryAfter = TextOf(values, "Retry-After");
  }
};

// A host context, a recording sink and one places transaction initialised
// against kServer.
class TransportFixture : public devhost::testing::DevHostFixture {
 protected:
  static constexpr const char* kServer = "https://places.test.example/";

  // timeout: the transaction's own, in seconds (0: none).
  void MakeProtocol(const char* server = kServer, uint32_t timeout = 0) {
    sink_ = ComPtr<RecordingSink>::Adopt(devhost::NewObject<RecordingSink>());
    protocol_ = CreateWherewitProtocol();
    ASSERT_TRUE(protocol_);
    ASSERT_EQ(QX_S_OK, protocol_->Init(Context(), server, sink_.Get(), timeout));
  }
  // Extra request headers as the requestor gives them.
  void GiveClientHeaders() {
    ComPtr<devhost::Values> headers = devhost::Values::Create();
    headers->SetIntegerValue("ServiceTimeOffset", 0);
    headers->SetStringValue("X-ZTC-CLIENT-VERSION", "vnt2/20.0.1.306");
    protocol_->SetRequestHeaders(headers.Get());
  }
  void TearDown() override {
    if (protocol_) protocol_->Close();
    protocol_.Reset();
    sink_.Reset();
    DevHostFixture::TearDown();
  }

  ComPtr<IQXWherewit> protocol_;
  ComPtr<RecordingSink> sink_;
};

}  // namespace transport_test
