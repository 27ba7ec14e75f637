#include "http/DateHeader.h"

#include "http/DateStamp.h"
#include "http/HeaderString.h"

HRESULT SetDateHeader(IQXValues* bag, IQXObjectFactory* factory) {
  if (!bag) return QX_E_INVALIDARG;
  uint32_t offset = 0;
  if (QX_FAILED(bag->GetInteger("ServiceTimeOffset", &offset))) offset = 0;
  // The offset travels as the low 32 bits of a signed number: adding it in
  // 32-bit arithmetic subtracts a negative offset. The wrap-around is
  // relied on, not an accident.
  const uint32_t serviceNow = static_cast<uint32_t>(DateStamp::Now()) + offset;
  DateStamp date(static_cast<int32_t>(serviceNow));
  // An unformattable time still sets the header, as an empty text.
  return SetHeaderString("Date", date.Format(), bag, factory);
}
