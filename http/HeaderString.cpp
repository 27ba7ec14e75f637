#include "http/HeaderString.h"

#include <cstring>

#include "host/ComPtr.h"

HRESULT SetHeaderString(const char* name, const char* value, IQXValues* bag,
                        IQXObjectFactory* factory) {
  if (!name || !value || !bag || !factory) return QX_E_INVALIDARG;
  ComPtr<IQXByteBuffer> buffer;
  HRESULT hr = factory->CreateObject(CLSID_QXByteBuffer, buffer.PutVoid());
  if (QX_FAILED(hr)) return hr;
  if (!buffer) return QX_E_FAIL;
  // The buffer carries the terminator too, so its bytes read as text.
  const size_t length = std::strlen(value) + 1;
  hr = buffer->SetBytes(value, static_cast<uint32_t>(length));
  if (QX_FAILED(hr)) return hr;
  return bag->SetString(name, buffer.Get());
}
