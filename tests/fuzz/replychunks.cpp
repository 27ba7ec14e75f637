// The reply's chunk assembly: the places transaction (QXWherewitProtocol)
// over the scripted "http" file system, with a reply body whose bytes arrive
// in pieces cut at the fuzzer's points, with or without an announced length,
// and optionally behind a run of blanks that carries it past the 2 MiB read
// size or the reply cap.
//
// Input: byte 0 flags (bit 0: announce the length; bits 1-3: the blanks in
// front of the body, see kPads), byte 1 the count of chunk sizes (low three
// bits), then one byte per size (below 128 that many bytes, else (b - 128)
// times 64 KiB), then the body.
//
// What must hold, worked out here from the transfer rules rather than taken
// from the transaction: every exchange reports exactly one outcome, after its
// response headers; a reply over the cap fails with 0x800700DF; without an
// announced length the reply ends with the first empty chunk (a short one
// does not end it); with one, it ends when that many bytes have come, and an empty
// chunk before that fails it as a lost connection. The reply's text is what
// came before the first zero byte: when that is a JSON object whose only
// "place" member is a string, the reply resolves with exactly that place;
// when it is not JSON, it never resolves.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ScriptedExchange.h"
#include "cloud/QXCloudProtocol.h"
#include "devhost/ComObject.h"

namespace {

constexpr uint32_t kKiB = 1024;
constexpr uint32_t kMiB = 1024 * kKiB;
const size_t kPads[8] = {
    0, 0, 0, 0, 2 * kMiB - 7, 2 * kMiB, 3 * kMiB + 5, static_cast<size_t>(kCloudMaxReplySize) + 1};

class Sink final : public devhost::ComObject<IQXPlaceResponse> {
 public:
  Sink() : ComObject("FuzzSink") {}
  int headers = 0;
  int resolved = 0;
  int failed = 0;
  bool headersAfterOutcome = false;
  HRESULT failure = 0;
  bool hadPlace = false;
  std::string place;

  HRESULT QXCALL PlaceResolved(IQXValueMap* reply) override {
    ++resolved;
    const char* text = nullptr;
    if (reply && QX_SUCCEEDED(reply->GetText("place", &text)) && text) {
      hadPlace = true;
      place = text;
    }
    return QX_S_OK;
  }
  HRESULT QXCALL PlaceFailed(HRESULT status, IQXValues*) override {
    ++failed;
    failure = status;
    return QX_S_OK;
  }
  HRESULT QXCALL ResponseHeaders(IQXValues*) override {
    if (resolved + failed > 0) headersAfterOutcome = true;
    ++headers;
    return QX_S_OK;
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid || iid == IQXPlaceResponse::iid)
      return static_cast<IQXPlaceResponse*>(this);
    return nullptr;
  }
};

enum class Expect { kTooLarge, kCutOff, kWhole, kCut };

// Plays the reads the transaction asks for: the bytes it ends up with, and
// whether the reply ended over the cap.
Expect Model(const std::string& body, bool announced, const std::vector<uint32_t>& chunks,
             std::string* received) {
  const uint64_t length = body.size();
  const bool hasLength = announced && length > 0;  // 0 announces nothing
  if (hasLength && length > kCloudMaxReplySize) return Expect::kTooLarge;
  uint64_t ask = hasLength && length <= kCloudChunkSize ? length : kCloudChunkSize;
  size_t offset = 0;
  for (size_t k = 0;; ++k) {
    uint64_t n = ask;
    if (k < chunks.size() && chunks[k] < n) n = chunks[k];
    if (n > body.size() - offset) n = body.size() - offset;
    if (offset + n > kCloudMaxReplySize) return Expect::kTooLarge;
    offset += static_cast<size_t>(n);
    // An empty chunk short of the announced length: the reply was cut off.
    if (hasLength && n == 0 && offset < length) return Expect::kCutOff;
    if (!hasLength) {
      if (n == 0) break;
      ask = kCloudChunkSize;
    } else {
      if (offset == length) break;
      const uint64_t remaining = length - offset;
      ask = remaining <= kCloudChunkSize ? remaining : kCloudChunkSize;
    }
  }
  received->assign(body, 0, offset);
  return offset == body.size() ? Expect::kWhole : Expect::kCut;
}

// The "place" string of a JSON object with one member of that name (the
// reply map's names are exact).
bool OnlyPlace(const std::string& text, std::string* place) {
  cJSON* root = cJSON_Parse(text.c_str());
  if (!root) return false;
  bool ok = false;
  if (cJSON_IsObject(root)) {
    int named = 0;
    const cJSON* found = nullptr;
    for (const cJSON* m = root->child; m; m = m->next) {
      if (m->string && std::strcmp(m->string, "place") == 0) {
        ++named;
        found = m;
      }
    }
    if (named == 1 && cJSON_IsString(found) && found->valuestring) {
      *place = found->valuestring;
      ok = true;
    }
  }
  cJSON_Delete(root);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool announced = (data[0] & 1) != 0;
  const size_t pad = kPads[(data[0] >> 1) & 7];
  const size_t count = data[1] & 7;
  if (size < 2 + count) return 0;
  std::vector<uint32_t> chunks;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = data[2 + i];
    chunks.push_back(b < 128 ? b : (b - 128u) * 64u * kKiB);
  }
  std::string body(pad, ' ');
  body.append(reinterpret_cast<const char*>(data + 2 + count), size - 2 - count);

  devhost::ScriptedReply reply;
  reply.headers = {{"Content-Type", "application/json"}, {"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}};
  reply.body = body;
  reply.announcedLength = announced ? -1 : 0;
  reply.chunkSizes = chunks;
  ComPtr<Sink> sink = ComPtr<Sink>::Adopt(devhost::NewObject<Sink>());
  fuzz::PlayOneExchange(reply, sink.Get(), 47.5, 8.25);

  std::string received;
  const Expect expect = Model(body, announced, chunks, &received);
  if (sink->resolved + sink->failed != 1) abort();  // one outcome, always
  if (sink->headers != 1 || sink->headersAfterOutcome) abort();
  if (expect == Expect::kTooLarge) {
    if (sink->failed != 1 || sink->failure != QX_E_REPLY_TOO_LARGE) abort();
  } else if (expect == Expect::kCutOff) {
    if (sink->failed != 1 || sink->failure != QX_E_HTTP_CONNECTION_LOST) abort();
  } else {
    if (sink->failed == 1 && sink->failure == QX_E_REPLY_TOO_LARGE) abort();
    const std::string text = received.substr(0, received.find('\0'));
    std::string place;
    if (OnlyPlace(text, &place)) {
      // The bytes that came, up to a zero byte, and only they are the reply.
      if (sink->resolved != 1 || !sink->hadPlace || sink->place != place) abort();
    } else {
      // Other JSON may resolve (without a place: the requestor then fails
      // the file); text that is not JSON never does.
      cJSON* parsed = cJSON_Parse(text.c_str());
      const bool json = parsed != nullptr;
      cJSON_Delete(parsed);
      if (!json && sink->resolved != 0) abort();
    }
  }

  return 0;
}
