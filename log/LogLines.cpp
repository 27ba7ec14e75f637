// The tagged lines on standard output. Writing is best effort: results of
// the writes and the flush are ignored.
#include "log/LogLines.h"

#include <cstdarg>
#include <cstdio>

#include "platform/TickCount.h"
#include "support/PlainFormat.h"

namespace {

const char kModuleTag[] = "wherewit";

}  // namespace

void LogPluginLine(uint32_t level, const char* format, ...) {
  if (level == 0) return;
  std::printf("%s: ", kModuleTag);
  va_list args;
  va_start(args, format);
  PlainPrintV(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
}

void LogRequestorLine(uint32_t level, const char* format, ...) {
  if (level == 0) return;
  // The 32-bit millisecond tick count, which wraps after about 49.7 days,
  // is kept on purpose: it is the prefix these lines have always carried.
  std::printf("%s:%u ", kModuleTag, static_cast<unsigned>(PlatformTickCount()));
  va_list args;
  va_start(args, format);
  PlainPrintV(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
}
