// The response-header handling: a reply of any status with any header lines
// goes through the places transaction (QXWherewitProtocol) over the scripted
// "http" file system; the failure properties it hands over are then read as
// the requestor reads them (GetStatusCode, GetRetryAfterMs, IsKeptFailure).
//
// Input: bytes 0-1 the HTTP status (200 + the number modulo 400), then
// header lines "name: value" separated by line feeds (a line without a colon
// is a name with an empty value).
//
// What must hold: the sink hears the response headers once, then exactly one
// outcome; a status of 400 or more fails with 0x80190000 + status, with
// properties whose "_statuscode" is the status and whose text properties
// keep, for every header name (any letter case), the value of its last line;
// the pause read from "Retry-After" is at most an hour whatever its text, and
// plain decimal digits ask for that many seconds up to the hour.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ScriptedExchange.h"
#include "devhost/ComObject.h"
#include "requests/Backoff.h"

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The longest pause a "Retry-After" may ask for.
constexpr uint64_t kHourMs = 3600000;

std::string TextOf(IQXValues* values, const char* name, bool* found) {
  IQXByteBuffer* buffer = nullptr;
  *found = false;
  if (!values || QX_FAILED(values->GetString(name, &buffer)) || !buffer) return "";
  *found = true;
  std::string text = buffer->GetBytes() ? buffer->GetBytes() : "";
  buffer->Release();
  return text;
}

class Sink final : public devhost::ComObject<IQXPlaceResponse> {
 public:
  Sink(const Headers& sent, uint32_t status)
      : ComObject("FuzzSink"), sent_(sent), status_(status) {}
  int headers = 0;
  int outcomes = 0;

  HRESULT QXCALL PlaceResolved(IQXValueMap*) override {
    ++outcomes;
    if (status_ >= 400) abort();  // a refused request never resolves
    return QX_S_OK;
  }
  HRESULT QXCALL PlaceFailed(HRESULT status, IQXValues* properties) override {
    ++outcomes;
    if (status_ < 400) return QX_S_OK;  // the empty body is not JSON
    if (status != static_cast<HRESULT>(0x80190000u + status_)) abort();
    if (!properties) abort();
    if (GetStatusCode(properties) != status_) abort();
    CheckTexts(properties);
    // A refusal by status is never a kept transport failure.
    if (IsKeptFailure(status)) abort();
    // Whatever the header says, the pause is at most an hour; plain decimal
    // seconds ask for that many, up to the hour.
    const uint64_t ms = GetRetryAfterMs(properties);
    if (ms > kHourMs) abort();
    bool found = false;
    const std::string retry = TextOf(properties, "Retry-After", &found);
    if (found && !retry.empty() && retry.size() <= 18 && retry[0] != '0' &&
        retry.find_first_not_of("0123456789") == std::string::npos) {
      const uint64_t seconds = std::strtoull(retry.c_str(), nullptr, 10);
      const uint64_t want = seconds >= kHourMs / 1000 ? kHourMs : seconds * 1000;
      if (ms != want) abort();
    }
    return QX_S_OK;
  }
  HRESULT QXCALL ResponseHeaders(IQXValues* headers) override {
    if (outcomes > 0) abort();  // headers come before the outcome
    ++this->headers;
    CheckTexts(headers);
    return QX_S_OK;
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid || iid == IQXPlaceResponse::iid)
      return static_cast<IQXPlaceResponse*>(this);
    return nullptr;
  }

 private:
  // Every header name with the value of its last line.
  void CheckTexts(IQXValues* values) const {
    for (size_t i = 0; i < sent_.size(); ++i) {
      const std::string& name = sent_[i].first;
      // "_statuscode" is the host's, the other two the transaction's own.
      if (name.empty() || name[0] == '_' || strcasecmp(name.c_str(), "Request-URI") == 0 ||
          strcasecmp(name.c_str(), "Cloud-ActionType") == 0) {
        continue;
      }
      std::string want = sent_[i].second;
      for (size_t j = i + 1; j < sent_.size(); ++j) {
        if (strcasecmp(sent_[j].first.c_str(), name.c_str()) == 0) want = sent_[j].second;
      }
      bool found = false;
      const std::string got = TextOf(values, name.c_str(), &found);
      if (!found || got != want) abort();
    }
  }

  const Headers& sent_;
  uint32_t status_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t status = 200 + ((static_cast<uint32_t>(data[0]) << 8 | data[1]) % 400);
  Headers headers;
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  if (text.find('\0') != std::string::npos) return 0;  // header texts are C strings
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::string value;
    if (colon != std::string::npos) {
      value = line.substr(colon + 1);
      if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    }
    headers.emplace_back(std::move(name), std::move(value));
    start = end + 1;
  }

  devhost::ScriptedReply reply;
  reply.status = status;
  reply.headers = headers;
  ComPtr<Sink> sink = ComPtr<Sink>::Adopt(devhost::NewObject<Sink>(headers, status));
  fuzz::PlayOneExchange(reply, sink.Get(), -33.5, 151.25);
  if (sink->headers != 1 || sink->outcomes != 1) abort();
  return 0;
}
