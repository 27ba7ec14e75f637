// POSIX calls the development host's sources use that the Windows C runtime
// lacks; force-included into those sources only (CMakeLists.txt), so that
// they build for Windows unchanged.
#pragma once

#include <cstdlib>
#include <string>

// setenv over the C runtime's _putenv (the plug-in, on the same runtime,
// sees the change through getenv).
inline int setenv(const char* name, const char* value, int overwrite) {
  if (!name || !*name || !value) return -1;
  if (!overwrite && std::getenv(name)) return 0;
  std::string entry = std::string(name) + "=" + value;
  return _putenv(entry.c_str());
}
