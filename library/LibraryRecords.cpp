// Database helpers of the library scan, the status records and the place
// cache (library/LibraryRecords.h).
#include "library/LibraryRecords.h"

#include <cmath>

#include "host/ComPtr.h"
#include "log/FailureTrace.h"

namespace {

// 2^63: the first double beyond the signed 64-bit range.
constexpr double kInt64Limit = 9223372036854775808.0;

// 10 to the power of digits. 10^0 to 10^22 are exact doubles, and a scan
// asks for one of them twice per file: they come from a table, the others
// from pow.
double PowerOfTen(int32_t digits) noexcept {
  static constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (digits >= 0 && digits < static_cast<int32_t>(sizeof kExact / sizeof kExact[0]))
    return kExact[digits];
  return std::pow(10.0, static_cast<double>(digits));
}

}  // namespace

HRESULT UpdateFileText(uint32_t debugLevel, IQXDBTable* table, IQXObjectFactory* factory,
                       const char* keyColumn, int64_t key, const char* column,
                       const char* text) noexcept {
  if (!table || !factory) return QX_E_HOST_OBJECT_MISSING;
  ComPtr<IQXDBCondition> condition;
  WW_LOG_IF_FAILED(debugLevel, factory->CreateObject(CLSID_QXDBCondition, condition.PutVoid()));
  ComPtr<IQXDBFilter> filter = condition.TryQuery<IQXDBFilter>();
  ComPtr<IQXValueMap> map;
  WW_LOG_IF_FAILED(debugLevel, factory->CreateObject(IQXValueMap::iid, map.PutVoid()));
  ComPtr<IQXDBValues> values = map.TryQuery<IQXDBValues>();
  if (!filter || !values) return QX_E_HOST_OBJECT_MISSING;

  WW_RETURN_IF_FAILED(debugLevel, filter->WhereInt64(keyColumn, QXDB_EQUALS, key));
  WW_RETURN_IF_FAILED(debugLevel, values->SetText(column, text));
  return table->Update(values.Get(), filter.Get());
}

int64_t ReadUserSetting(IQXMediaLibrary* library, IQXObjectFactory* factory,
                        const char* settingColumn, int64_t fallback) noexcept {
  int64_t setting = fallback;
  ComPtr<IQXDBTable> user;
  // No table, no signed-in user's row or no value in it: the fallback.
  // Each is an ordinary library (a user who never signed in has no
  // "cloud_user" table) and leaves no trace.
  WW_MAY_BE_ABSENT(library->GetTable("cloud_user", user.Put()));
  if (user) {
    WW_MAY_BE_ABSENT(
        SelectUserSetting(user.Get(), factory, "connected", 1, settingColumn, &setting));
  }
  return setting == 0 ? fallback : setting;
}

HRESULT SelectUserSetting(IQXDBTable* table, IQXObjectFactory* factory, const char* column,
                          int64_t value, const char* settingColumn, int64_t* setting) noexcept {
  if (!table || !factory) return QX_E_HOST_OBJECT_MISSING;
  ComPtr<IQXDBCondition> condition;
  HRESULT hr = factory->CreateObject(CLSID_QXDBCondition, condition.PutVoid());
  if (QX_FAILED(hr)) return hr;
  if (!condition) return QX_E_HOST_OBJECT_MISSING;
  hr = condition->WhereInt64(column, QXDB_EQUALS, value);
  if (QX_FAILED(hr)) return hr;
  return table->SelectInt64(setting, settingColumn, condition.Get());
}

namespace {

// Only the low 32 bits of the stored setting count, as a signed number.
// Kept on purpose: a stored precision must give the cache cells it always
// gave, or the cache rows already written would no longer be found.
int32_t CacheDigits(int64_t precision) noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(precision & 0xFFFFFFFF));
}

}  // namespace

bool IsSoundCachePrecision(int64_t precision) noexcept {
  const int32_t digits = CacheDigits(precision);
  return digits >= 1 && digits <= kMaxCacheDigits;
}

bool TruncateCoordinate(double coordinate, int64_t precision, double* truncated) noexcept {
  const int32_t digits = CacheDigits(precision);
  const double factor = PowerOfTen(digits);
  const double scaled = coordinate * factor;
  // Converting a value outside the signed 64-bit range (or NaN) is not
  // defined; such a coordinate cannot be a usable cache key anyway.
  if (!(scaled > -kInt64Limit && scaled < kInt64Limit)) return false;
  // A precision so negative that 10^p underflows to 0 would give 0 / 0.
  if (!(factor > 0)) return false;
  *truncated = static_cast<double>(static_cast<int64_t>(scaled)) / factor;
  return true;
}

bool IsUnusableCoordinate(double cacheLatitude, double cacheLongitude) noexcept {
  if (cacheLatitude == 0 && cacheLongitude == 0) return true;
  return std::fabs(cacheLatitude) > 90 || std::fabs(cacheLongitude) > 180;
}
