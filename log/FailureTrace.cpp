/*
 * Turns failed results and abandoned steps into plug-in lines that name their source place. The
 * two result functions hand hr back unchanged, so the macros can stand inside a larger expression.
 * All three tracing functions write nothing at level 0.
 */
#include "log/FailureTrace.h"

#include <cstdarg>

#include "log/LogLines.h"
#include "support/PlainFormat.h"

namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

}  // namespace

const char* TracePlace(const char* file) noexcept {
  if (!file) return "";
  const char* last = nullptr;      // the last separator
  const char* previous = nullptr;  // the one before it
  for (const char* p = file; *p; ++p) {
    if (IsSeparator(*p)) {
      previous = last;
      last = p;
    }
  }
  // For "src/log/A.cpp" previous is the first slash, which gives "log/A.cpp". With fewer than two
  // separators previous is null and the whole path is returned.
  return previous ? previous + 1 : file;
}

HRESULT TraceResult(uint32_t level, HRESULT hr, const char* expression, const char* file,
                    int line) noexcept {
  if (level != 0 && QX_FAILED(hr)) {
    LogPluginLine(level, "0x%08x from %s at %s:%d\n", static_cast<unsigned>(hr), expression,
                  TracePlace(file), line);
  }
  return hr;
}

HRESULT TraceIgnored(uint32_t level, HRESULT hr, const char* expression, const char* reason,
                     const char* file, int line) noexcept {
  if (level != 0 && QX_FAILED(hr)) {
    LogPluginLine(level, "0x%08x ignored (%s) from %s at %s:%d\n", static_cast<unsigned>(hr),
                  reason, expression, TracePlace(file), line);
  }
  return hr;
}

void TraceStep(uint32_t level, const char* file, int line, const char* format, ...) noexcept {
  if (level == 0) return;
  char what[256];
  va_list args;
  va_start(args, format);
  const int length = PlainFormatV(what, sizeof(what), format, args);
  va_end(args);
  // If formatting failed, the raw format is shown instead; passed as a %s argument, its percent
  // signs are not interpreted.
  LogPluginLine(level, "%s at %s:%d\n", length < 0 ? format : what, TracePlace(file), line);
}
