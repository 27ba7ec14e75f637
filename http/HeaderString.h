// Setting a text property of a header bag through a host byte buffer.
#pragma once

#include "host/HostServices.h"

// Stores value (with its terminating zero byte) under name in bag, through a
// byte buffer made by factory. Does nothing unless all four are given.
void SetHeaderString(const char* name, const char* value, IQXValues* bag,
                     IQXObjectFactory* factory);
