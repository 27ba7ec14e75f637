// Every declaration of the host binary interface.
#pragma once

#include "ComPtr.h"
#include "FileSystem.h"
#include "HostServices.h"
#include "IUnknown.h"
#include "MediaDatabase.h"
#include "PluginInterfaces.h"
#include "QXTypes.h"
