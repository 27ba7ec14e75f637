// The names the media database gives its libraries in the host registry.
#pragma once

#include <cstdint>

// Reads the library id from a property name of the form
// "DBLibraries.Library_<id>": the literal prefix, then optional white space,
// an optional sign and a decimal number that fits a signed 64-bit integer.
// Whatever follows the number is ignored. False (and *id untouched) when the
// prefix is missing, no digit follows, or the number is out of range.
bool ParseLibraryName(const char* name, int64_t* id) noexcept;
