/*
 * Copies outside text into an escaped form, step by step: runs of printable ASCII and well-formed
 * UTF-8 go in unchanged, the rest as visible escapes. The constructor does all the work and notes
 * whether every append succeeded, so Text gives either the whole result or a fixed notice, never a
 * partial text.
 */
#include "log/LogSafeText.h"

namespace {

// The length of the well-formed UTF-8 sequence of two or more bytes at p,
// or 0 (a byte that starts none, a sequence cut short, an overlong form, a
// surrogate, a code point past U+10FFFF).
int Utf8SequenceLength(const unsigned char* p) {
  const unsigned char lead = p[0];
  int length = 0;
  // The range of the second byte, narrowed for four leads: E0 and F0 to exclude overlong forms, ED
  // to exclude surrogates, F4 to stay within U+10FFFF. ED A0 80, which would be U+D800, fails
  // because A0 is above 9F.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The terminating zero is below every lower bound, so a sequence cut short by the end of the
  // text fails before anything past it is read.
  if (p[1] < low || p[1] > high) return 0;
  for (int i = 2; i < length; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return length;
}

bool AppendHexEscape(CQXByteString& out, unsigned char byte) {
  const char digits[] = "0123456789abcdef";
  // High half first: byte 0x1B gives \x1b.
  const char escape[4] = {'\\', 'x', digits[byte >> 4], digits[byte & 0xF]};
  return out.Append(escape, 4);
}

bool AppendEscaped(CQXByteString& out, const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    const unsigned char c = *p;
    bool ok = true;
    int step = 1;
    if (c >= 0x20 && c < 0x7F) {
      // A run of printable ASCII at once.
      while (p[step] >= 0x20 && p[step] < 0x7F) ++step;
      ok = out.Append(p, step);
    } else if (c == '\n') {
      ok = out.Append("\\n");
    } else if (c == '\r') {
      ok = out.Append("\\r");
    } else if (c == '\t') {
      ok = out.Append("\\t");
    } else if (c < 0x80) {
      ok = AppendHexEscape(out, c);
    } else {
      const int length = Utf8SequenceLength(p);
      // C1 controls are well-formed UTF-8, C2 80 to C2 9F, and so need their own test; U+0085
      // becomes \xc2\x85.
      const bool c1 = length == 2 && c == 0xC2 && p[1] <= 0x9F;
      if (length > 0 && !c1) {
        step = length;
        ok = out.Append(p, length);
      } else if (c1) {
        step = 2;
        ok = AppendHexEscape(out, p[0]) && AppendHexEscape(out, p[1]);
      } else {
        // Only this byte is consumed, so a valid character right after a bad byte is still
        // recognised.
        ok = AppendHexEscape(out, c);
      }
    }
    if (!ok) return false;
    p += step;
  }
  return true;
}

}  // namespace

LogSafeText::LogSafeText(const char* text) noexcept {
  complete_ = !text || AppendEscaped(escaped_, text);
}

const char* LogSafeText::Text() const noexcept {
  return complete_ ? escaped_.Text() : "(text not shown: out of memory)";
}
