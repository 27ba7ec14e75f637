// Every IQXURL operation on every input. The first byte picks the order of
// the first pass (the host, segment and parameter splits run lazily, so the
// order matters); a second pass repeats all of them, which must give the
// same answers. Every byte handed out is read, so ASan sees any text that
// runs past the parser's storage.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/CQXURLParser.h"

namespace {

volatile unsigned g_sink;

void Touch(const char* text, uint32_t length, bool terminated) {
  if (length == 0 && !text) return;
  if (!text) abort();  // a length without text
  unsigned sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum += static_cast<unsigned char>(text[i]);
  if (terminated && text[length] != '\0') abort();
  g_sink = g_sink + sum;
}

struct Answer {
  uint32_t length;
  const char* text;
};

constexpr int kOperations = 13;

// Runs operation op and records its answer.
Answer Run(CQXURLParser* url, int op) {
  Answer a{0, nullptr};
  switch (op) {
    case 0:
      a.length = url->GetHost(&a.text);
      Touch(a.text, a.length, true);
      break;
    case 1:
      a.length = url->GetPort(&a.text);
      Touch(a.text, a.length, true);
      break;
    case 2:
      a.length = url->GetURL(&a.text);
      Touch(a.text, a.length, true);
      break;
    case 3:
      a.length = url->GetUnescapedURL(&a.text);
      Touch(a.text, a.length, true);
      break;
    case 4:
      a.length = url->GetPath(&a.text);
      Touch(a.text, a.length, true);
      break;
    case 5:
      a.length = url->GetResource(&a.text);
      Touch(a.text, a.length, false);
      break;
    case 6:
      a.length = url->GetRawPath(&a.text);
      Touch(a.text, a.length, false);
      break;
    case 7:
      a.length = url->GetRawResource(&a.text);
      Touch(a.text, a.length, false);
      break;
    case 8:
      a.length = url->GetResourceName(&a.text);
      Touch(a.text, a.length, false);
      break;
    case 9:
      a.length = url->GetExtension(&a.text);
      Touch(a.text, a.length, true);
      break;
    case 10:
      a.length = url->GetQuery(&a.text);
      Touch(a.text, a.length, false);
      break;
    case 11: {
      const int32_t count = url->GetPathSegmentCount();
      a.length = static_cast<uint32_t>(count);
      const uint32_t n = count > 0 ? static_cast<uint32_t>(count) : 0;
      for (uint32_t i = 0; i <= n; ++i) {  // one past the end as well
        const char* text = nullptr;
        const uint32_t length = url->GetPathSegment(i, &text);
        Touch(text, length, false);
        if (i == n && length != 0) abort();
      }
      break;
    }
    case 12: {
      const int32_t count = url->GetQueryParamCount();
      a.length = static_cast<uint32_t>(count);
      const uint32_t n = count > 0 ? static_cast<uint32_t>(count) : 0;
      for (uint32_t i = 0; i <= n; ++i) {
        const char* text = nullptr;
        const uint32_t length = url->GetQueryParam(i, &text);
        Touch(text, length, false);
        if (i == n && length != 0) abort();
      }
      // Very large indices must be refused, not wrapped.
      const char* text = nullptr;
      if (url->GetQueryParam(0xFFFFFFFFu, &text) != 0) abort();
      break;
    }
  }
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned order = data[0];
  // The text lives in its own allocation so that reading past it is seen.
  const size_t length = size - 1;
  char* text = static_cast<char*>(malloc(length ? length : 1));
  if (length) memcpy(text, data + 1, length);

  CQXURLParser* url = CQXURLParser::Create(text, static_cast<uint32_t>(length)).Detach();
  if (!url) abort();
  free(text);  // the parser keeps its own copy

  Answer first[kOperations];
  for (int i = 0; i < kOperations; ++i) {
    const int op = static_cast<int>((i * 7 + order) % kOperations);
    first[op] = Run(url, op);
  }
  // Lazy splits may set the invalid flag (an unclosed "[" host), after
  // which everything answers null; otherwise a second pass must agree.
  const bool invalid = url->GetPathSegmentCount() == -1;
  for (int op = 0; op < kOperations; ++op) {
    Answer again = Run(url, op);
    if (!invalid && (again.length != first[op].length || again.text != first[op].text)) abort();
  }

  IUnknown* unknown = nullptr;
  if (url->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&unknown)) != QX_S_OK) abort();
  unknown->Release();
  if (url->Release() != 0) abort();
  return 0;
}
