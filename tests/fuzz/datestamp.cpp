// DateStamp::Parse on any text (Date and Retry-After headers come from the
// server). A parse either fails with seconds -1 or gives a time that formats
// and parses back to itself. The same text also goes through the
// Retry-After seconds reader, which must agree with its decimal reading.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "http/DateStamp.h"
#include "requests/Backoff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char* text = static_cast<char*>(malloc(size + 1));
  memcpy(text, data, size);
  text[size] = '\0';

  // A plain decimal number of up to nine digits reads as itself.
  const uint32_t retry = ParseRetryAfterSeconds(text);
  if (size >= 1 && size <= 9 && text[0] >= '1' && text[0] <= '9' &&
      strspn(text, "0123456789") == size && retry != strtoul(text, nullptr, 10)) {
    abort();
  }

  DateStamp stamp(0);
  const int32_t result = stamp.Parse(text);
  free(text);
  if (result != 0) {
    if (result != -1 || stamp.Seconds() != -1) abort();
    return 0;
  }
  const int32_t seconds = stamp.Seconds();
  if (seconds < 0) abort();
  const char* formatted = stamp.Format();
  if (!formatted || strlen(formatted) >= 80) abort();
  DateStamp again(formatted);
  if (again.Seconds() != seconds) abort();
  return 0;
}
