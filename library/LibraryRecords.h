// Database helpers of the library scan, the status records and the place
// cache. Each one takes the table and the object factory it works with.
#pragma once

#include <cstdint>

#include "host/HostServices.h"
#include "host/MediaDatabase.h"

// Writes text into column of every row of table whose keyColumn equals key.
// QX_E_HOST_OBJECT_MISSING when the condition or the value map cannot be
// had; otherwise the first failing step's code, or the result of Update.
// debugLevel is the level of the failure traces of its steps.
HRESULT UpdateFileText(uint32_t debugLevel, IQXDBTable* table, IQXObjectFactory* factory,
                       const char* keyColumn, int64_t key, const char* column,
                       const char* text) noexcept;

// Reads settingColumn of the row of table (a "cloud_user" table) whose
// column equals value into *setting, through SelectInt64. When the condition
// cannot be created or set, that code is returned and *setting is untouched.
HRESULT SelectUserSetting(IQXDBTable* table, IQXObjectFactory* factory, const char* column,
                          int64_t value, const char* settingColumn, int64_t* setting) noexcept;

// A setting of the signed-in user ("connected" = 1) from the library's
// "cloud_user" table; fallback when there is no such table, no such row or
// a stored 0. None of these is a failure, and none leaves a trace.
int64_t ReadUserSetting(IQXMediaLibrary* library, IQXObjectFactory* factory,
                        const char* settingColumn, int64_t fallback) noexcept;

// True when a stored cache precision setting gives sound cells: its low 32
// bits as a signed number (what TruncateCoordinate uses) are 1 to
// kMaxCacheDigits. Beyond that a valid coordinate (up to 180) times 10^p no
// longer fits a signed 64-bit integer; 0 digits or fewer make cells of a
// degree or more, one place for a whole region.
constexpr int32_t kMaxCacheDigits = 16;
bool IsSoundCachePrecision(int64_t precision) noexcept;

// Truncates coordinate toward zero to `precision` decimal digits: p is the
// low 32 bits of precision as a signed number, F = 10^p, the result
// trunc(coordinate x F) / F. False when coordinate x F is not a number or
// does not fit a signed 64-bit integer, or F underflows to 0 (the
// coordinate is then unusable).
bool TruncateCoordinate(double coordinate, int64_t precision, double* truncated) noexcept;

// True when the cache coordinates cannot be resolved: both exactly 0, or a
// latitude beyond +-90, or a longitude beyond +-180.
bool IsUnusableCoordinate(double cacheLatitude, double cacheLongitude) noexcept;
