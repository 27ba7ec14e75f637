// The host executable's operators by their decorated names (32-bit MSVC
// decoration: untyped pointer, unsigned 32-bit size).
#include "platform/HostOperators.h"

#include <windows.h>

const char* PlatformHostOperatorName(HostOperatorKind kind) noexcept {
  switch (kind) {
    case kHostOperatorNew:
      return "??2@YAPAXI@Z";
    case kHostOperatorDelete:
      return "??3@YAXPAX@Z";
    case kHostOperatorNewArray:
      return "??_U@YAPAXI@Z";
    case kHostOperatorDeleteArray:
      return "??_V@YAXPAX@Z";
  }
  return "";
}

void* PlatformFindHostOperator(HostOperatorKind kind) noexcept {
  HMODULE module = GetModuleHandleA(nullptr);  // the process's main executable
  if (!module) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(module, PlatformHostOperatorName(kind)));
}
