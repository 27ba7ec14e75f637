// Failures that leave a trace: the plug-in's one idiom for a result that is
// not simply passed on.
//
// Every call result that the code does not return unchanged goes through
// one of these, so that no failure disappears without a word:
//
//   WW_LOG_IF_FAILED(level, expr)         the result of expr, unchanged
//   WW_FAILED_LOGGED(level, expr)         QX_FAILED of it, for an if
//   WW_RETURN_IF_FAILED(level, expr)      returns the failure from the caller
//   WW_IGNORE_RESULT(level, expr, why)    a result ignored on purpose, with why
//   WW_MAY_BE_ABSENT(expr)                a lookup whose failure means no more
//                                         than that an optional thing is not
//                                         there: no trace
//   WW_TRACE(level, format, ...)          a step given up without a result
//                                         to show (a null out pointer, say)
//
// An outcome the plug-in treats as ordinary is no failure and leaves no
// trace: an absent optional table ("cloud_user"), row (no signed-in user, a
// cache miss), column ("place_data" of a cache row), reply field ("place",
// "place_data") or setting. Hosts answer such a lookup with a null out value
// and S_FALSE or a failure code alike, so the code is not read; the null
// (or the untouched value) is the answer. Those calls go through
// WW_MAY_BE_ABSENT, which says so where it happens.
//
// Each evaluates expr (and level) exactly once, and only expr decides what
// happens next. With a level other than 0, a failed result is written as a
// plug-in line (LogPluginLine) with the result in hexadecimal, the text of
// the expression and its place, such as
//
//   wherewit: 0x80004005 from library->GetTable("files", files.Put()) at
//   library/ResolutionRecords.cpp:<line>
//
// (on one line). With level 0 nothing is written. The level is an argument,
// not a global: each object passes the debug level it read at its own
// attach or Init, so two plug-in objects in one process keep their own.
//
// expr must be an HRESULT: anything else (a bool, a handle, void) does not
// compile, so that a result that is no HRESULT is never read as one.
#pragma once

#include <cstdint>

#include "host/QXTypes.h"

// hr unchanged; writes the line for a failed hr when level is not 0.
HRESULT TraceResult(uint32_t level, HRESULT hr, const char* expression, const char* file,
                    int line) noexcept;
template <typename T>
HRESULT TraceResult(uint32_t level, T result, const char* expression, const char* file,
                    int line) = delete;

// hr unchanged; for a failed hr and a level other than 0 writes
// "wherewit: <hr> ignored (<reason>) from <expression> at <place>".
HRESULT TraceIgnored(uint32_t level, HRESULT hr, const char* expression, const char* reason,
                     const char* file, int line) noexcept;
template <typename T>
HRESULT TraceIgnored(uint32_t level, T result, const char* expression, const char* reason,
                     const char* file, int line) = delete;

// hr unchanged, never written: the result of a lookup whose failure means
// only that an optional thing is absent.
constexpr HRESULT AbsenceIsOrdinary(HRESULT hr) noexcept {
  return hr;
}
template <typename T>
HRESULT AbsenceIsOrdinary(T result) = delete;

// "wherewit: <what> at <place>" when level is not 0; what is formatted
// from format and its arguments as by LogPluginLine, and cut at 255 bytes.
void TraceStep(uint32_t level, const char* file, int line, const char* format, ...) noexcept
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// The place of a source file in a trace: its last two path components
// ("library/LibraryScan.cpp"), whichever separator the compiler used.
const char* TracePlace(const char* file) noexcept;

#define WW_LOG_IF_FAILED(level, expr) TraceResult((level), (expr), #expr, __FILE__, __LINE__)

#define WW_FAILED_LOGGED(level, expr) QX_FAILED(WW_LOG_IF_FAILED(level, expr))

#define WW_RETURN_IF_FAILED(level, expr)                           \
  do {                                                             \
    const HRESULT wwTracedResult_ = WW_LOG_IF_FAILED(level, expr); \
    if (QX_FAILED(wwTracedResult_)) return wwTracedResult_;        \
  } while (0)

#define WW_IGNORE_RESULT(level, expr, reason) \
  static_cast<void>(TraceIgnored((level), (expr), #expr, (reason), __FILE__, __LINE__))

#define WW_MAY_BE_ABSENT(expr) AbsenceIsOrdinary(expr)

#define WW_TRACE(level, ...) TraceStep((level), __FILE__, __LINE__, __VA_ARGS__)
