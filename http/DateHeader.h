// The "Date" header of an outgoing request, in the service's clock.
#pragma once

#include "host/HostServices.h"

// Sets "Date" in bag to the current time plus the bag's integer
// "ServiceTimeOffset" (32-bit arithmetic; none counts as 0), formatted as an
// HTTP date. The result of SetHeaderString; QX_E_INVALIDARG without a bag.
HRESULT SetDateHeader(IQXValues* bag, IQXObjectFactory* factory);
