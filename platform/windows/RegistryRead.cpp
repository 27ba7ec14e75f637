/*
 * Opens the key for reading, queries its unnamed value and closes the key before judging the
 * outcome.
 */
#include "platform/RegistryRead.h"

#include <windows.h>

#include <cstring>

bool ReadClassesRootDefaultValue(const char* keyPath,
                                 char (&value)[kRegistryValueSize + 1]) noexcept {
  std::memset(value, 0, sizeof(value));
  if (!keyPath) return false;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  // One less than the array's size, which leaves index 512 for the terminator.
  DWORD size = kRegistryValueSize;
  const LONG result =
      RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  value[kRegistryValueSize] = '\0';
  // A failed query, such as ERROR_MORE_DATA, leaves the buffer's contents undefined.
  if (result != ERROR_SUCCESS) {
    std::memset(value, 0, sizeof(value));
    return false;
  }
  return true;
}
