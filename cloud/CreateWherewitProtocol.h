// Creates the places transaction.
#pragma once

#include "cloud/IQXWherewit.h"
#include "host/ComPtr.h"

// A new places transaction, owned by the caller; null when memory ran out.
ComPtr<IQXWherewit> CreateWherewitProtocol() noexcept;
