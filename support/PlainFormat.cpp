#include "support/PlainFormat.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>
#include <type_traits>

namespace {

// Appends to the caller's buffer as vsnprintf does: bytes past the room are
// counted but not written.
struct Output {
  char* buffer;
  size_t size;
  size_t length;

  void Put(const char* bytes, size_t n) {
    if (length < size) {
      const size_t room = size - length;
      std::memcpy(buffer + length, bytes, n < room ? n : room);
    }
    length += n;
  }
  void Repeat(char c, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(&c, 1);
  }
};

// One conversion's text, made by the standard library into a local buffer
// or, when it is longer, into one from the heap.
class Piece {
 public:
  Piece() = default;
  Piece(const Piece&) = delete;
  Piece& operator=(const Piece&) = delete;
  ~Piece() {
    if (heap_) delete[] heap_;
  }

  template <class T>
  bool Make(const char* spec, T value) {
    int n = std::snprintf(local_, sizeof local_, spec, value);
    if (n < 0) return false;
    if (static_cast<size_t>(n) >= sizeof local_) {
      heap_ = new (std::nothrow) char[static_cast<size_t>(n) + 1];
      if (!heap_) return false;
      if (std::snprintf(heap_, static_cast<size_t>(n) + 1, spec, value) != n) return false;
    }
    length_ = static_cast<size_t>(n);
    return true;
  }
  char* Text() { return heap_ ? heap_ : local_; }
  size_t Length() const { return length_; }
  void SetLength(size_t n) { length_ = n; }

 private:
  char local_[512];
  char* heap_ = nullptr;
  size_t length_ = 0;
};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Whether c can stand in a floating conversion's text in the "C" locale,
// apart from the decimal point: digits, signs, the padding blank, the
// exponent letters and, for the hexadecimal form, its digits and marks.
bool IsNumberByte(char c, bool hex) {
  if (IsDigit(c) || c == '+' || c == '-' || c == ' ') return true;
  if (hex) {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == 'x' || c == 'X' || c == 'p' ||
           c == 'P';
  }
  return c == 'e' || c == 'E';
}

// Replaces the locale's decimal point (one or more bytes that cannot be
// part of a number) with '.'. Infinity and NaN have no digits and no
// point, and are left as they are.
void PlainDecimalPoint(Piece& piece, bool hex) {
  char* text = piece.Text();
  const size_t n = piece.Length();
  bool digits = false;
  for (size_t i = 0; i < n; ++i) digits = digits || IsDigit(text[i]);
  if (!digits) return;
  size_t out = 0;
  for (size_t i = 0; i < n;) {
    if (IsNumberByte(text[i], hex)) {
      text[out++] = text[i++];
      continue;
    }
    text[out++] = '.';
    while (i < n && !IsNumberByte(text[i], hex)) ++i;
  }
  text[out] = '\0';
  piece.SetLength(out);
}

struct Spec {
  bool left = false;   // '-'
  bool zero = false;   // '0'
  char signs[4] = {};  // '+', ' ', '#' as given
  int width = 0;
  int precision = -1;  // -1: none
  char length[3] = {};
  char conversion = 0;
};

// Appends the decimal digits of a non-negative value.
char* PutDecimal(char* out, int value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

// The conversion as the standard library should see it: flags, precision,
// length and conversion; the width and the flags '-' and '0' only when
// withWidth. out has room for 48 bytes, more than the longest spec.
void SpecText(const Spec& s, bool withWidth, char* out) {
  *out++ = '%';
  if (withWidth && s.left) *out++ = '-';
  if (withWidth && s.zero) *out++ = '0';
  for (const char* c = s.signs; *c; ++c) *out++ = *c;
  if (withWidth && s.width > 0) out = PutDecimal(out, s.width);
  if (s.precision >= 0) {
    *out++ = '.';
    out = PutDecimal(out, s.precision);
  }
  for (const char* c = s.length; *c; ++c) *out++ = *c;
  *out++ = s.conversion;
  *out = '\0';
}

// Reads one conversion after its '%'; advances *p past it. False when it
// is not one this formatter accepts.
bool ParseSpec(const char** p, va_list* args, Spec* s) {
  const char* f = *p;
  size_t signCount = 0;
  for (;; ++f) {
    const char c = *f;
    if (c == '-') {
      s->left = true;
    } else if (c == '0') {
      s->zero = true;
    } else if (c == '+' || c == ' ' || c == '#') {
      if (!std::strchr(s->signs, c) && signCount < 3) s->signs[signCount++] = c;
    } else if (c == '\'') {
      // Grouping of thousands: the "C" locale has none.
    } else {
      break;
    }
  }
  if (*f == '*') {
    const int w = va_arg(*args, int);
    if (w < 0) {
      s->left = true;
      s->width = w == INT_MIN ? INT_MAX : -w;
    } else {
      s->width = w;
    }
    ++f;
  } else {
    long w = 0;
    while (IsDigit(*f)) {
      w = w * 10 + (*f++ - '0');
      if (w > INT_MAX) return false;
    }
    s->width = static_cast<int>(w);
  }
  if (*f == '.') {
    ++f;
    if (*f == '*') {
      const int q = va_arg(*args, int);
      s->precision = q < 0 ? -1 : q;
      ++f;
    } else {
      long q = 0;
      while (IsDigit(*f)) {
        q = q * 10 + (*f++ - '0');
        if (q > INT_MAX) return false;
      }
      s->precision = static_cast<int>(q);
    }
  }
  size_t lengthCount = 0;
  if ((f[0] == 'h' && f[1] == 'h') || (f[0] == 'l' && f[1] == 'l')) {
    s->length[lengthCount++] = *f++;
    s->length[lengthCount++] = *f++;
  } else if (*f == 'h' || *f == 'l' || *f == 'j' || *f == 'z' || *f == 't' || *f == 'L') {
    s->length[lengthCount++] = *f++;
  }
  s->conversion = *f;
  if (!*f || !std::strchr("diouxXcspfFeEgGaA", *f)) return false;
  *p = f + 1;
  return true;
}

// Writes one conversion's text with its width: blanks in front, blanks
// behind ('-') or zeros after the sign and "0x" ('0', numbers only).
void PutPadded(Output& out, const Spec& s, const char* text, size_t n, bool number) {
  const size_t width = static_cast<size_t>(s.width);
  if (n >= width) {
    out.Put(text, n);
  } else if (s.left) {
    out.Put(text, n);
    out.Repeat(' ', width - n);
  } else if (s.zero && number) {
    size_t prefix = 0;
    if (prefix < n && (text[prefix] == '+' || text[prefix] == '-' || text[prefix] == ' ')) ++prefix;
    if (prefix + 1 < n && text[prefix] == '0' &&
        (text[prefix + 1] == 'x' || text[prefix + 1] == 'X'))
      prefix += 2;
    out.Put(text, prefix);
    out.Repeat('0', width - n);
    out.Put(text + prefix, n - prefix);
  } else {
    out.Repeat(' ', width - n);
    out.Put(text, n);
  }
}

template <class T>
bool PutStandard(Output& out, const Spec& s, T value) {
  char spec[48];
  SpecText(s, true, spec);
  Piece piece;
  if (!piece.Make(spec, value)) return false;
  out.Put(piece.Text(), piece.Length());
  return true;
}

template <class T>
bool PutFloating(Output& out, const Spec& s, T value) {
  // Formatted without its width, so that the padding counts the '.' that
  // replaces a decimal point of another length.
  char spec[48];
  SpecText(s, false, spec);
  Piece piece;
  if (!piece.Make(spec, value)) return false;
  const bool hex = s.conversion == 'a' || s.conversion == 'A';
  PlainDecimalPoint(piece, hex);
  const char* text = piece.Text();
  bool finite = false;
  for (size_t i = 0; i < piece.Length(); ++i) finite = finite || IsDigit(text[i]);
  PutPadded(out, s, text, piece.Length(), finite);
  return true;
}

bool Is(const Spec& s, const char* length) {
  return std::strcmp(s.length, length) == 0;
}

bool PutSigned(Output& out, const Spec& s, va_list* args) {
  if (Is(s, "l")) return PutStandard(out, s, va_arg(*args, long));
  if (Is(s, "ll")) return PutStandard(out, s, va_arg(*args, long long));
  if (Is(s, "j")) return PutStandard(out, s, va_arg(*args, intmax_t));
  if (Is(s, "z")) return PutStandard(out, s, va_arg(*args, std::make_signed<size_t>::type));
  if (Is(s, "t")) return PutStandard(out, s, va_arg(*args, ptrdiff_t));
  if (Is(s, "") || Is(s, "h") || Is(s, "hh")) return PutStandard(out, s, va_arg(*args, int));
  return false;
}

bool PutUnsigned(Output& out, const Spec& s, va_list* args) {
  if (Is(s, "l")) return PutStandard(out, s, va_arg(*args, unsigned long));
  if (Is(s, "ll")) return PutStandard(out, s, va_arg(*args, unsigned long long));
  if (Is(s, "j")) return PutStandard(out, s, va_arg(*args, uintmax_t));
  if (Is(s, "z")) return PutStandard(out, s, va_arg(*args, size_t));
  if (Is(s, "t")) return PutStandard(out, s, va_arg(*args, std::make_unsigned<ptrdiff_t>::type));
  if (Is(s, "") || Is(s, "h") || Is(s, "hh")) return PutStandard(out, s, va_arg(*args, unsigned));
  return false;
}

bool PutConversion(Output& out, const Spec& s, va_list* args) {
  switch (s.conversion) {
    case 'd':
    case 'i':
      return PutSigned(out, s, args);
    case 'o':
    case 'u':
    case 'x':
    case 'X':
      return PutUnsigned(out, s, args);
    case 'c':
      // wint_t reaches a variadic function promoted: as an int where it is
      // narrower (16 bits on Windows), where reading it as wint_t would be
      // undefined and the compiler plants a trap.
      if (Is(s, "l")) {
        return PutStandard(out, s, static_cast<wint_t>(va_arg(*args, decltype(+wint_t{}))));
      }
      return Is(s, "") && PutStandard(out, s, va_arg(*args, int));
    case 's':
      if (Is(s, "l")) return PutStandard(out, s, va_arg(*args, const wchar_t*));
      return Is(s, "") && PutStandard(out, s, va_arg(*args, const char*));
    case 'p':
      return Is(s, "") && PutStandard(out, s, va_arg(*args, void*));
    default:  // f F e E g G a A
      if (Is(s, "L")) return PutFloating(out, s, va_arg(*args, long double));
      if (Is(s, "") || Is(s, "l")) return PutFloating(out, s, va_arg(*args, double));
      return false;
  }
}

}  // namespace

int PlainFormatV(char* buffer, size_t size, const char* format, va_list args) noexcept {
  if (!format) return -1;
  Output out{buffer, size, 0};
  va_list walk;
  va_copy(walk, args);
  bool ok = true;
  for (const char* p = format; *p && ok;) {
    if (*p != '%') {
      const char* next = std::strchr(p, '%');
      const size_t n = next ? static_cast<size_t>(next - p) : std::strlen(p);
      out.Put(p, n);
      p += n;
      continue;
    }
    ++p;
    if (*p == '%') {
      out.Put("%", 1);
      ++p;
      continue;
    }
    Spec spec;
    ok = ParseSpec(&p, &walk, &spec) && PutConversion(out, spec, &walk);
  }
  va_end(walk);
  if (!ok || out.length > static_cast<size_t>(INT_MAX)) {
    if (size > 0) buffer[0] = '\0';
    return -1;
  }
  if (size > 0) buffer[out.length < size ? out.length : size - 1] = '\0';
  return static_cast<int>(out.length);
}

int PlainFormat(char* buffer, size_t size, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  const int n = PlainFormatV(buffer, size, format, args);
  va_end(args);
  return n;
}

int PlainPrintV(std::FILE* stream, const char* format, va_list args) noexcept {
  if (!stream) return -1;
  char local[512];
  va_list again;
  va_copy(again, args);
  int n = PlainFormatV(local, sizeof local, format, args);
  const char* text = local;
  char* heap = nullptr;
  if (n >= static_cast<int>(sizeof local)) {
    heap = new (std::nothrow) char[static_cast<size_t>(n) + 1];
    if (heap && PlainFormatV(heap, static_cast<size_t>(n) + 1, format, again) == n) {
      text = heap;
    } else {
      n = static_cast<int>(sizeof local) - 1;  // out of memory: what fits
    }
  }
  va_end(again);
  if (n > 0) std::fwrite(text, 1, static_cast<size_t>(n), stream);
  delete[] heap;
  return n;
}
