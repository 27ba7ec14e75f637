// The host executable's operators by their Itanium-mangled names. dlsym on
// the main program's handle searches the whole global scope, so a hit is
// accepted only when the definition lies inside the main program's own
// loaded segments; the C++ runtime's (or a sanitizer's) operators never are.
#include "platform/HostOperators.h"

#include <dlfcn.h>
#include <link.h>

#include <cstddef>
#include <cstdint>

namespace {

struct Probe {
  uintptr_t address;
  bool inside;
};

// dl_iterate_phdr reports the main program first.
int CheckMainProgram(struct dl_phdr_info* info, size_t, void* data) {
  Probe* probe = static_cast<Probe*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    uintptr_t begin = static_cast<uintptr_t>(info->dlpi_addr + segment.p_vaddr);
    if (probe->address >= begin && probe->address - begin < segment.p_memsz) {
      probe->inside = true;
      break;
    }
  }
  return 1;  // stop after the first entry
}

bool InMainProgram(void* address) {
  Probe probe{reinterpret_cast<uintptr_t>(address), false};
  dl_iterate_phdr(CheckMainProgram, &probe);
  return probe.inside;
}

}  // namespace

const char* PlatformHostOperatorName(HostOperatorKind kind) noexcept {
  constexpr bool narrow = sizeof(size_t) == 4;
  switch (kind) {
    case kHostOperatorNew:
      return narrow ? "_Znwj" : "_Znwm";
    case kHostOperatorDelete:
      return "_ZdlPv";
    case kHostOperatorNewArray:
      return narrow ? "_Znaj" : "_Znam";
    case kHostOperatorDeleteArray:
      return "_ZdaPv";
  }
  return "";
}

void* PlatformFindHostOperator(HostOperatorKind kind) noexcept {
  void* program = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
  if (!program) return nullptr;
  void* symbol = dlsym(program, PlatformHostOperatorName(kind));
  dlclose(program);
  if (!symbol || !InMainProgram(symbol)) return nullptr;
  return symbol;
}
