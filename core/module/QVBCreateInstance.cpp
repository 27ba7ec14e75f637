// The exported plug-in factory.
#include "host/Host.h"

#if defined(_WIN32)
#define WHEREWIT_EXPORT __declspec(dllexport)
#else
#define WHEREWIT_EXPORT __attribute__((visibility("default")))
#endif

extern "C" WHEREWIT_EXPORT HRESULT QXCALL QVBCreateInstance(IUnknown** out) {
  if (out) *out = nullptr;
  return QX_E_NOTIMPL;
}
