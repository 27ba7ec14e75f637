#include "cloud/CreateWherewitProtocol.h"

#include <new>

#include "cloud/QXWherewitProtocol.h"

HRESULT CreateWherewitProtocol(IQXWherewit** out) {
  if (!out) return QX_E_POINTER;
  QXWherewitProtocol* protocol = new (std::nothrow) QXWherewitProtocol();
  if (!protocol) {
    *out = nullptr;
    return QX_E_OUTOFMEMORY;
  }
  IQXWherewit* face = protocol;
  face->AddRef();
  *out = face;
  return QX_S_OK;
}
