// Setting a text property of a header bag through a host byte buffer.
#pragma once

#include "host/HostServices.h"

// Stores value (with its terminating zero byte) under name in bag, through a
// byte buffer made by factory. QX_E_INVALIDARG (and nothing done) unless all
// four are given; otherwise the first failing step's code (QX_E_FAIL for a
// factory that gives no buffer), or the result of the bag's SetString.
HRESULT SetHeaderString(const char* name, const char* value, IQXValues* bag,
                        IQXObjectFactory* factory);
