// Reading the Windows registry (on other systems, a registry export file).
#pragma once

#include <cstdint>

// Size of the value buffer, as the registry is asked for it.
constexpr uint32_t kRegistryValueSize = 512;

// Reads the default (unnamed) value of the key path under HKEY_CLASSES_ROOT
// into value, which is zeroed first; the byte after the 512 is always zero,
// so a value that fills the buffer is cut at its end. False when the key or
// value cannot be read.
//
// On systems without a registry the value comes from the file named by the
// environment variable WHEREWIT_REGISTRY, in the ".reg" export format
// ("REGEDIT4" or "Windows Registry Editor Version 5.00" first, then
// [HKEY_CLASSES_ROOT\...] sections with @="..." default values). Key paths
// compare without regard to case. No file, or no such key: false.
bool ReadClassesRootDefaultValue(const char* keyPath,
                                 char (&value)[kRegistryValueSize + 1]) noexcept;
