// printf-style formatting that never follows the process locale.
//
// The host may have called setlocale with a locale whose decimal point is a
// comma (de_DE and many more); the standard library's printf family then
// writes "47,5" for 47.5. Everything this plug-in formats goes onto the wire
// (the places query), into stored JSON text or into the diagnostic lines,
// and must read the same in every host: here every floating conversion
// (%f %F %e %E %g %G %a %A) writes '.' as its decimal point and no digit
// grouping, whatever the locale. The process locale is never changed or
// switched, so the functions are safe from any thread.
//
// Conversions and their flags, width, precision (also '*') and length
// modifiers follow the standard printf rules; the digits themselves come
// from the standard library. Not accepted (the result is -1): %n, and any
// conversion or flag outside the standard set.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// Same contract as vsnprintf: writes at most size bytes, the terminator
// included (nothing when size is 0), and returns the length of the whole
// result, or -1 for a format it does not accept or when memory ran out.
int PlainFormatV(char* buffer, size_t size, const char* format, va_list args) noexcept;
int PlainFormat(char* buffer, size_t size, const char* format, ...) noexcept
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// Writes the formatted text to stream, as vfprintf would. Returns the
// length written or -1.
int PlainPrintV(std::FILE* stream, const char* format, va_list args) noexcept;
