/*
 * Callers get the transaction through its interface without seeing the implementing class.
 */
#include "cloud/CreateWherewitProtocol.h"

#include "cloud/QXWherewitProtocol.h"

ComPtr<IQXWherewit> CreateWherewitProtocol() noexcept {
  return QXWherewitProtocol::Create();
}
