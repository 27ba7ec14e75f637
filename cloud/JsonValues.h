// Conversions between host value objects and other forms: a parsed JSON
// reply into a value map, compact JSON text of nested values, and the copy
// of one property list into another.
#pragma once

#include <cjson/cJSON.h>

#include "host/HostServices.h"

// Adds every member of object to *map, in document order: false and true
// as the booleans 0 and 1, null as a null entry, numbers as doubles,
// strings as text byte for byte, objects and arrays as their compact JSON
// text (a member whose text cannot be allocated is left out). The results
// of the map's set operations are not looked at.
//
// *map null: a new map is made with factory (IQXValueMap class); the
// caller owns the reference it receives. Results: 0; the factory's failure
// status; QX_E_FAIL when the factory reports success without a map;
// QX_E_INVALIDARG when map is null, or *map is null and there is no
// factory. An object that is null or not a JSON object adds nothing (the
// members of a root array would have no names).
// A member the map refuses is left out, with a failure trace at debugLevel.
HRESULT JsonObjectToValueMap(uint32_t debugLevel, const cJSON* object, IQXValueMap** map,
                             IQXObjectFactory* factory) noexcept;

// The compact JSON text of item, without white space. Numbers: "%d" for
// an integral value in the int32 range, "%.0f" for another integral value,
// "%e" below 1e-6 or above 1e9 in magnitude, else "%f", always with '.' as
// the decimal point whatever the process locale. Strings: '"', '\\',
// \b \f \n \r \t escaped, other bytes below 0x20 as \u00XX (lower-case
// hexadecimal), complete UTF-8 sequences (up to 6 bytes) kept, and any other
// byte from 0x80 up written as '_'.
//
// Returns NUL-terminated text allocated with new (std::nothrow) char[],
// which the caller frees with delete[]; null for a null item or when memory
// ran out.
char* CompactJsonText(const cJSON* item) noexcept;

// Copies every property of source into destination: integers, then
// buffers, then strings, then (only when both answer IQXValues2) objects.
// A property of the same name is replaced by the destination's set
// operation. Each kind stops at the first failing get-first or get-next of
// the source. Nothing happens when either is null or both are the same
// list. A property the destination refuses is left out, with a failure
// trace at debugLevel.
void CopyValues(uint32_t debugLevel, IQXValues* destination, IQXValues* source) noexcept;
