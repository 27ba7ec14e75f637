// The "Date" header of an outgoing request, in the service's clock.
#pragma once

#include "host/HostServices.h"

// Sets "Date" in bag to the current time plus the bag's integer
// "ServiceTimeOffset" (32-bit arithmetic), formatted as an HTTP date.
void SetDateHeader(IQXValues* bag, IQXObjectFactory* factory);
