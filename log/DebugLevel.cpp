// Debug levels from the host registry.
#include "log/DebugLevel.h"

#include <cstdlib>

#include "host/ComPtr.h"

void ReadDebugLevel(IQXPropertyRegistry* registry, const char* name, uint32_t* level) {
  if (!registry || !name || !level) return;
  // The registry writes the level only when the property holds an integer;
  // the result is not needed beyond that.
  registry->GetIntegerByName(name, level);

  ComPtr<IQXByteBuffer> text;
  if (registry->GetStringByName(name, text.Put()) != QX_S_OK || !text) return;
  const char* bytes = text->GetBytes();
  if (!bytes) return;
  // Text is read as hexadecimal ("10" is 16) on purpose: a level set as
  // text has always been read so. strtoul, unlike sscanf, is defined for a
  // number too large for its type (it gives the largest).
  char* end = nullptr;
  const unsigned long value = std::strtoul(bytes, &end, 16);
  if (end != bytes) *level = static_cast<uint32_t>(value);
}
