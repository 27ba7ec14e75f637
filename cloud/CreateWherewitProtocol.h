// Creates the places transaction.
#pragma once

#include "cloud/IQXWherewit.h"

// Stores a new places transaction with one reference in *out and returns
// QX_S_OK; stores null and returns QX_E_OUTOFMEMORY when it cannot be made.
HRESULT CreateWherewitProtocol(IQXWherewit** out);
