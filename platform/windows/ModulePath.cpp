#include "platform/ModulePath.h"

#include <windows.h>

#include <cstring>
#include <new>

char* PathBesideModule(const char* fileName) noexcept {
  if (!fileName) return nullptr;
  HMODULE module = nullptr;
  // Any function of this module identifies it; this one will do.
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&PathBesideModule), &module)) {
    return nullptr;
  }
  // GetModuleFileNameA truncates silently: grow the buffer until the name
  // fits (32 KiB is the longest path Windows has).
  char* modulePath = nullptr;
  DWORD length = 0;
  for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
    delete[] modulePath;
    modulePath = new (std::nothrow) char[size];
    if (!modulePath) return nullptr;
    length = GetModuleFileNameA(module, modulePath, size);
    if (length == 0) {
      delete[] modulePath;
      return nullptr;
    }
    if (length < size) break;
    length = 0;
  }
  if (length == 0) {
    delete[] modulePath;
    return nullptr;
  }
  size_t directory = 0;
  for (DWORD i = 0; i < length; ++i) {
    if (modulePath[i] == '\\' || modulePath[i] == '/') directory = i + 1;
  }
  const size_t name = std::strlen(fileName);
  char* path = new (std::nothrow) char[directory + name + 1];
  if (path) {
    std::memcpy(path, modulePath, directory);
    std::memcpy(path + directory, fileName, name + 1);
  }
  delete[] modulePath;
  return path;
}
