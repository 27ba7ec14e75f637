// Debug levels from the host registry and the tagged lines on standard
// output. Writing is best effort: results of the writes and the flush are
// ignored.
#include "core/Diagnostics.h"

#include <cstdarg>
#include <cstdio>

#include "host/ComPtr.h"
#include "platform/TickCount.h"
#include "support/PlainFormat.h"

namespace {
const char kModuleTag[] = "wherewit";
}  // namespace

void ReadDebugLevel(IQXPropertyRegistry* registry, const char* name, uint32_t* level) {
  if (!registry || !name || !level) return;
  // The registry writes the level only when the property holds an integer;
  // the result is not needed beyond that.
  registry->GetIntegerByName(name, level);

  ComPtr<IQXByteBuffer> text;
  if (registry->GetStringByName(name, text.Put()) != QX_S_OK || !text) return;
  const char* bytes = text->GetBytes();
  unsigned long value = 0;
  if (bytes && std::sscanf(bytes, "%lx", &value) == 1) *level = static_cast<uint32_t>(value);
}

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
  std::printf("%s:%u ", kModuleTag, static_cast<unsigned>(PlatformTickCount()));
  va_list args;
  va_start(args, format);
  PlainPrintV(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
}
