// The exported plug-in factory.
#include "core/CWherewit.h"
#include "host/Host.h"

#if defined(_WIN32)
// wherewit.def exports it under its plain name; __declspec(dllexport) would
// add the decorated QVBCreateInstance@4 as a second export.
#define WHEREWIT_EXPORT
#else
#define WHEREWIT_EXPORT __attribute__((visibility("default")))
#endif

// Creates the plug-in object with the single reference the caller receives.
// Out of memory (including a host whose allocator cannot be bound): null and
// QX_E_OUTOFMEMORY.
extern "C" WHEREWIT_EXPORT HRESULT QXCALL QVBCreateInstance(IUnknown** out) {
  if (!out) return QX_E_POINTER;
  ComPtr<CWherewit> plugin = CWherewit::Create();
  if (!plugin) {
    *out = nullptr;
    return QX_E_OUTOFMEMORY;
  }
  // The creator's reference is the one the caller receives.
  IQXPlugin* primary = plugin.Detach();
  *out = primary;
  return QX_S_OK;
}
