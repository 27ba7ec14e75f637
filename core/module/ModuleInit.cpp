// Load-time set-up of the plug-in library: the JSON library allocates
// through the module's array operators, and so from the host's allocator.
#include <cjson/cJSON.h>

#include <cstddef>
#include <new>

namespace {

void* CJSON_CDECL JsonAllocate(size_t size) {
  return ::operator new[](size, std::nothrow);
}

void CJSON_CDECL JsonFree(void* block) {
  ::operator delete[](block);
}

struct JsonHooks {
  JsonHooks() noexcept {
    cJSON_Hooks hooks = {JsonAllocate, JsonFree};
    cJSON_InitHooks(&hooks);
  }
};

// Static initialisation runs before the host can call any export.
const JsonHooks installJsonHooks;

}  // namespace
