// What the library parts work with, given to each at the plug-in's attach
// in one piece: the debug level of their failure traces, the media database
// and the object factory, and the requestor the scan hands its files to.
// The pointers stay the owner's, which holds them for as long as the parts
// are used; a part given nulls works on nothing.
#pragma once

#include <cstdint>

#include "host/HostServices.h"
#include "host/MediaDatabase.h"

class PlaceRequestor;

struct LibrarySetup {
  uint32_t debugLevel = 0;
  IQXMediaDatabase* database = nullptr;
  IQXObjectFactory* factory = nullptr;
  PlaceRequestor* requestor = nullptr;
};
