// Text for JSON output and for the terminal.
#include <cstdint>
#include <cstdio>

#include "devhost/app/App.h"

namespace wherewit_host {

namespace {
// Length of the valid UTF-8 sequence at s[i], 0 when it is not one.
size_t Utf8Length(const std::string& s, size_t i) {
  const uint8_t c = static_cast<uint8_t>(s[i]);
  size_t n = 0;
  uint32_t min = 0;
  uint32_t code = 0;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    n = 2, min = 0x80, code = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, min = 0x800, code = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, min = 0x10000, code = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const uint8_t d = static_cast<uint8_t>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    code = (code << 6) | (d & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

// The code point of the valid UTF-8 sequence of length n at s[i].
uint32_t CodePoint(const std::string& s, size_t i, size_t n) {
  const uint8_t c = static_cast<uint8_t>(s[i]);
  uint32_t code = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) code = (code << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
  return code;
}

// Calls check with every code point of text; false at invalid UTF-8 or when
// check refuses one.
template <typename Check>
bool EveryCodePoint(const std::string& text, Check check) {
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8Length(text, i);
    if (n == 0 || !check(CodePoint(text, i, n))) return false;
    i += n;
  }
  return true;
}

bool IsControl(uint32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

// Invisible characters that change how the text around them is shown: the
// bidirectional embeddings, overrides, isolates and marks, and the
// zero-width and other format characters. The zero-width joiner and
// non-joiner (U+200C, U+200D) are not among them: Persian, the Indic
// scripts and emoji need them.
bool IsFormatCharacter(uint32_t c) {
  return c == 0x00AD || c == 0x061C || c == 0x180E || c == 0x200B || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
}

bool IsDirectionControl(uint32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

bool XmpCarries(const std::string& text) {
  return EveryCodePoint(
      text, [](uint32_t c) { return !(c < 0x20 || c == 0x7F) && c != 0xFFFE && c != 0xFFFF; });
}

bool PlainText(const std::string& text) {
  return EveryCodePoint(text, [](uint32_t c) {
    return !IsControl(c) && !IsFormatCharacter(c) && c != 0xFFFE && c != 0xFFFF;
  });
}

std::string WithoutDirectionControls(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8Length(text, i);
    if (n == 3 && IsDirectionControl(CodePoint(text, i, n))) {
      out += '?';
    } else {
      out.append(text, i, n ? n : 1);
    }
    i += n ? n : 1;
  }
  return out;
}

// Returns the text with its quotes. A malformed byte becomes one U+FFFD and the scan resumes at
// the next byte, so bad input cannot swallow the valid characters after it. Valid multi-byte
// characters are copied as they are.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    const size_t n = Utf8Length(text, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

// Keeps the output on one line: newline and tab turn into "?" too, where JsonString would escape
// them. Malformed input gives one "?" a byte.
std::string Printable(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8Length(text, i);
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (n == 0 || (n == 1 && (c < 0x20 || c == 0x7F))) {
      out += '?';
      ++i;
      continue;
    }
    // C1 controls (U+0080..U+009F) drive terminals as well.
    if (n == 2 && c == 0xC2 && static_cast<uint8_t>(text[i + 1]) < 0xA0) {
      out += '?';
      i += 2;
      continue;
    }
    out.append(text, i, n);
    i += n;
  }
  return out;
}

}  // namespace wherewit_host
