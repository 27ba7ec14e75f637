// Loading libwherewit.so into a test host, and telling the plug-in's calls
// into the host's operators from the host's own by their return address.
#pragma once

#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <cstdio>

#include "host/Host.h"

namespace plugin_library {

struct Range {
  uintptr_t begin, end;
};
inline Range ranges[16];
inline int rangeCount = 0;

// True when the address lies in the plug-in library's loaded segments.
inline bool Contains(const void* address) {
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  for (int i = 0; i < rangeCount; ++i) {
    if (a >= ranges[i].begin && a < ranges[i].end) return true;
  }
  return false;
}

inline int Record(struct dl_phdr_info* info, size_t, void* data) {
  uintptr_t probe = reinterpret_cast<uintptr_t>(data);
  bool mine = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& s = info->dlpi_phdr[i];
    uintptr_t b = info->dlpi_addr + s.p_vaddr;
    if (s.p_type == PT_LOAD && probe >= b && probe < b + s.p_memsz) mine = true;
  }
  if (!mine) return 0;
  for (int i = 0; i < info->dlpi_phnum && rangeCount < 16; ++i) {
    const ElfW(Phdr)& s = info->dlpi_phdr[i];
    if (s.p_type != PT_LOAD) continue;
    uintptr_t b = info->dlpi_addr + s.p_vaddr;
    ranges[rangeCount++] = Range{b, b + s.p_memsz};
  }
  return 1;
}

// Loads the plug-in once (it stays loaded for the whole run) and returns
// its factory, or null.
inline QVBCreateInstanceFn Factory() {
  static QVBCreateInstanceFn factory = [] {
    void* handle = dlopen(WHEREWIT_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      std::fprintf(stderr, "cannot load %s: %s\n", WHEREWIT_PLUGIN_PATH, dlerror());
      return static_cast<QVBCreateInstanceFn>(nullptr);
    }
    void* symbol = dlsym(handle, "QVBCreateInstance");
    if (symbol) dl_iterate_phdr(Record, symbol);
    return reinterpret_cast<QVBCreateInstanceFn>(symbol);
  }();
  return factory;
}

}  // namespace plugin_library
