/*
 * Joins the directory part of the path dladdr reports for this module with the given name, in one
 * allocation of the exact size.
 */
#include "platform/ModulePath.h"

#include <dlfcn.h>

#include <cstring>
#include <new>

char* PathBesideModule(const char* fileName) noexcept {
  if (!fileName) return nullptr;
  Dl_info info;
  std::memset(&info, 0, sizeof info);
  // Any function of this module identifies it; this one will do.
  if (dladdr(reinterpret_cast<void*>(&PathBesideModule), &info) == 0 || !info.dli_fname) {
    return nullptr;
  }
  const char* module = info.dli_fname;
  const char* slash = std::strrchr(module, '/');
  // The slash counts as part of the directory: "/opt/x/lib.so" gives 7, so "a.ini" becomes
  // "/opt/x/a.ini".
  const size_t directory = slash ? static_cast<size_t>(slash - module) + 1 : 0;
  const size_t name = std::strlen(fileName);
  char* path = new (std::nothrow) char[directory + name + 1];
  if (!path) return nullptr;
  std::memcpy(path, module, directory);
  std::memcpy(path + directory, fileName, name + 1);
  return path;
}
