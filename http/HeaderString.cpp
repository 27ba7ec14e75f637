#include "http/HeaderString.h"

#include <cstring>

#include "host/ComPtr.h"

void SetHeaderString(const char* name, const char* value, IQXValues* bag,
                     IQXObjectFactory* factory) {
  if (!name || !value || !bag || !factory) return;
  ComPtr<IQXByteBuffer> buffer;
  if (QX_FAILED(factory->CreateObject(CLSID_QXByteBuffer, buffer.PutVoid())) || !buffer) return;
  // The buffer carries the terminator too, so its bytes read as text.
  const size_t length = std::strlen(value) + 1;
  if (QX_FAILED(buffer->SetBytes(value, static_cast<uint32_t>(length)))) return;
  bag->SetString(name, buffer.Get());
}
