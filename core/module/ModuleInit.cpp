// Load-time set-up of the plug-in library: the JSON library, and on Windows
// mbed TLS, allocate through the module's array operators, and so from the
// host's allocator. Nothing else is done at load.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(_WIN32)
// The Windows build's mbed TLS is built from source with
// MBEDTLS_PLATFORM_MEMORY; the system mbed TLS elsewhere has no such hook.
#include <mbedtls/platform.h>
#if !defined(MBEDTLS_PLATFORM_MEMORY)
#error "mbed TLS must be configured with MBEDTLS_PLATFORM_MEMORY on Windows"
#endif
#endif

namespace {

void* CJSON_CDECL JsonAllocate(size_t size) {
  return ::operator new[](size, std::nothrow);
}

void CJSON_CDECL JsonFree(void* block) {
  ::operator delete[](block);
}

#if defined(_WIN32)
// calloc's contract: count * size zeroed bytes, null when that overflows or
// cannot be had.
void* TlsCalloc(size_t count, size_t size) {
  if (count != 0 && size > SIZE_MAX / count) return nullptr;
  const size_t bytes = count * size;
  void* block = ::operator new[](bytes, std::nothrow);
  if (block) std::memset(block, 0, bytes);
  return block;
}

void TlsFree(void* block) {
  ::operator delete[](block);
}
#endif

struct AllocationHooks {
  AllocationHooks() noexcept {
    cJSON_Hooks hooks = {JsonAllocate, JsonFree};
    cJSON_InitHooks(&hooks);
#if defined(_WIN32)
    mbedtls_platform_set_calloc_free(TlsCalloc, TlsFree);
#endif
  }
};

// Static initialisation runs before the host can call any export.
const AllocationHooks installAllocationHooks;

}  // namespace
