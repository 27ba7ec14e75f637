// The reply's chunk assembly: the places transaction (QXWherewitProtocol)
// over the scripted "http" file system, with a reply body whose bytes arrive
// in pieces cut at the fuzzer's points, with or without an announced length,
// and as long as the input says: past the 2 MiB read size or the reply cap.
//
// Input: byte 0 flags, bytes 1-2 the reply's length, byte 3 the count of
// chunk sizes (low three bits), then one byte per size (below 128 that many
// bytes, else (b - 128) times 64 KiB), then the body.
// - Flags bit 0: announce the length.
// - Flags bit 1: the body goes on with zero bytes up to byte 1 times 64 KiB
//   plus byte 2 read as a signed number (nothing when that is not past the
//   body). The zeros are never built (the scripted file system lends them),
//   so an input of a few bytes plays a reply of up to 16 MiB at the cost of
//   a short one: every size check and every read of the arithmetic, cheaply.
// - Flags 0xA0 to 0xAF, sealed: the body comes behind a run of blanks built
//   for real, of the length bits 1-3 pick in kPads (2 MiB - 7 up to past the
//   cap), so that megabytes of text are taken in, joined and parsed as in
//   the field. Such a reply costs tens of milliseconds, so only the seeds
//   play it: bytes 1-2 must then hold the seal of the rest of the input
//   (Seal, hidden from the fuzzer's comparison tracing), which a mutation
//   breaks; an input whose seal is wrong counts as its two low flag bits.
// Other flag values count as their two low bits too.
//
// What must hold, worked out here from the transfer rules rather than taken
// from the transaction: every exchange reports exactly one outcome, after its
// response headers; a reply over the cap fails with 0x800700DF; without an
// announced length the reply ends with the first empty chunk (a short one
// does not end it); with one, it ends when that many bytes have come, and an
// empty chunk before that fails it as a lost connection. The reply's text is
// what came before the first zero byte: when that is a JSON object whose
// only "place" member is a string, the reply resolves with exactly that
// place; when it is not JSON, it never resolves.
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
constexpr size_t kHeaderBytes = 4;
constexpr uint8_t kBlanksMark = 0xA0;
const size_t kPads[8] = {
    0,        2 * kMiB - 7, 2 * kMiB,      3 * kMiB + 5,
    4 * kMiB, 5 * kMiB,     8 * kMiB - 64, static_cast<size_t>(kCloudMaxReplySize) + 1};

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

// FNV-1a over every byte but 1 and 2, folded to 16 bits, big endian in
// bytes 1-2 (tests/fuzz/seal-replychunks.py writes it). Not instrumented:
// the search must not learn the value from the comparison.
__attribute__((no_sanitize("coverage"))) bool Sealed(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) {
    if (i == 1 || i == 2) continue;
    hash = (hash ^ data[i]) * 16777619u;
  }
  const uint32_t seal = (hash >> 16) ^ (hash & 0xFFFF);
  return ((uint32_t{data[1]} << 8) | data[2]) == seal;
}

enum class Expect { kTooLarge, kCutOff, kWhole, kCut };

// Plays the reads the transaction asks for on a reply of length bytes: the
// count it ends up with, and whether the reply ended over the cap.
Expect Model(uint64_t length, bool announced, const std::vector<uint32_t>& chunks,
             uint64_t* received) {
  const bool hasLength = announced && length > 0;  // 0 announces nothing
  if (hasLength && length > kCloudMaxReplySize) return Expect::kTooLarge;
  uint64_t ask = hasLength && length <= kCloudChunkSize ? length : kCloudChunkSize;
  uint64_t offset = 0;
  for (size_t k = 0;; ++k) {
    uint64_t n = ask;
    if (k < chunks.size() && chunks[k] < n) n = chunks[k];
    if (n > length - offset) n = length - offset;
    if (offset + n > kCloudMaxReplySize) return Expect::kTooLarge;
    offset += n;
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
  *received = offset;
  return offset == length ? Expect::kWhole : Expect::kCut;
}

// The "place" string of a JSON object with one member of that name (the
// reply map's names are exact).
bool OnlyPlace(const cJSON* root, std::string* place) {
  if (!cJSON_IsObject(root)) return false;
  int named = 0;
  const cJSON* found = nullptr;
  for (const cJSON* m = root->child; m; m = m->next) {
    if (m->string && std::strcmp(m->string, "place") == 0) {
      ++named;
      found = m;
    }
  }
  if (named != 1 || !cJSON_IsString(found) || !found->valuestring) return false;
  *place = found->valuestring;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  const uint8_t flags = data[0];
  const bool announced = (flags & 1) != 0;
  const size_t blanks =
      (flags & 0xF0) == kBlanksMark && Sealed(data, size) ? kPads[(flags >> 1) & 7] : 0;
  const size_t count = data[3] & 7;
  if (size < kHeaderBytes + count) return 0;
  std::vector<uint32_t> chunks;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = data[kHeaderBytes + i];
    chunks.push_back(b < 128 ? b : (b - 128u) * 64u * kKiB);
  }
  // The reply: blanks, the input's bytes, zeros.
  const std::string payload(reinterpret_cast<const char*>(data + kHeaderBytes + count),
                            size - kHeaderBytes - count);
  uint64_t zeros = 0;
  if (blanks == 0 && (flags & 2) != 0) {
    const int64_t wanted = int64_t{data[1]} * 64 * kKiB + static_cast<int8_t>(data[2]);
    if (wanted > static_cast<int64_t>(payload.size()))
      zeros = static_cast<uint64_t>(wanted) - payload.size();
  }
  const uint64_t length = blanks + payload.size() + zeros;

  devhost::ScriptedReply reply;
  reply.headers = {{"Content-Type", "application/json"}, {"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}};
  reply.body.reserve(blanks + payload.size());
  reply.body.assign(blanks, ' ');
  reply.body += payload;
  reply.zeroTail = zeros;
  reply.announcedLength = announced ? -1 : 0;
  reply.chunkSizes = chunks;
  ComPtr<Sink> sink = ComPtr<Sink>::Adopt(devhost::NewObject<Sink>());
  fuzz::PlayOneExchange(std::move(reply), sink.Get(), 47.5, 8.25);

  uint64_t received = 0;
  const Expect expect = Model(length, announced, chunks, &received);
  if (sink->resolved + sink->failed != 1) abort();  // one outcome, always
  if (sink->headers != 1 || sink->headersAfterOutcome) abort();
  if (expect == Expect::kTooLarge) {
    if (sink->failed != 1 || sink->failure != QX_E_REPLY_TOO_LARGE) abort();
  } else if (expect == Expect::kCutOff) {
    if (sink->failed != 1 || sink->failure != QX_E_HTTP_CONNECTION_LOST) abort();
  } else {
    if (sink->failed == 1 && sink->failure == QX_E_REPLY_TOO_LARGE) abort();
    // The text: the bytes that came, up to the first zero byte. Its leading
    // blanks are JSON white space, so one stands for them all and the
    // megabytes are not parsed a second time here.
    std::string text;
    if (received > blanks) {
      const uint64_t fromPayload = received - blanks;
      text = payload.substr(0, payload.find('\0'));
      if (fromPayload < text.size()) text.resize(static_cast<size_t>(fromPayload));
      if (blanks > 0) text.insert(0, 1, ' ');
    } else if (received > 0) {
      text = " ";
    }
    cJSON* root = cJSON_Parse(text.c_str());
    std::string place;
    if (root && OnlyPlace(root, &place)) {
      // The bytes that came, up to a zero byte, and only they are the reply.
      if (sink->resolved != 1 || !sink->hadPlace || sink->place != place) abort();
    } else if (!root && sink->resolved != 0) {
      // Other JSON may resolve (without a place: the requestor then fails
      // the file); text that is not JSON never does.
      abort();
    }
    cJSON_Delete(root);
  }

  return 0;
}
