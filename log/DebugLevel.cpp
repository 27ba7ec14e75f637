// Debug levels from the host registry.
#include "log/DebugLevel.h"

#include <cstdio>

#include "host/ComPtr.h"

void ReadDebugLevel(IQXPropertyRegistry* registry, const char* name, uint32_t* level) {
  if (!registry || !name || !level) return;
  // The registry writes the level only when the property holds an integer;
  // the result is not needed beyond that.
  registry->GetIntegerByName(name, level);

  ComPtr<IQXByteBuffer> text;
  if (registry->GetStringByName(name, text.Put()) != QX_S_OK || !text) return;
  const char* bytes = text->GetBytes();
  unsigned long value = 0;
  // Text is read as hexadecimal ("10" is 16) on purpose: a level set as
  // text has always been read so.
  if (bytes && std::sscanf(bytes, "%lx", &value) == 1) *level = static_cast<uint32_t>(value);
}
