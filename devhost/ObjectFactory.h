// The host's object factory (IQXObjectFactory::CreateObject): class id to a
// creator that returns a new object as the interface its class id names.
// The value classes (byte buffer, values, value map, request info) are built
// in; other parts of the devhost (the media database) register their own
// classes, usually from an installer (devhost/Installers.h).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "host/Host.h"

namespace devhost {

struct GuidLess {
  bool operator()(const QXGUID& a, const QXGUID& b) const {
    return std::memcmp(&a, &b, sizeof(QXGUID)) < 0;
  }
};

class ObjectFactory {
 public:
  // Stores a new object with one reference in *out, or returns a failure.
  using Creator = std::function<HRESULT(void** out)>;

  ObjectFactory();  // with the built-in value classes

  void Register(const QXGUID& clsid, Creator creator);  // replaces an earlier one
  void Unregister(const QXGUID& clsid);
  bool Knows(const QXGUID& clsid) const;
  // Fault injection: the n-th CreateObject from now fails with `code`
  // (n = 0 ends it).
  void FailCreate(unsigned n, HRESULT code = QX_E_OUTOFMEMORY);

  // Unknown class ids fail with QX_E_CLASSNOTAVAILABLE and a null *out.
  HRESULT Create(const QXGUID& clsid, void** out);

  template <class T>
  HRESULT Create(const QXGUID& clsid, ComPtr<T>& out) {
    return Create(clsid, out.PutVoid());
  }

 private:
  mutable std::mutex mutex_;
  // Shared, so that a Create holds its creator (which a Register or
  // Unregister may replace meanwhile) without copying what it captured.
  std::map<QXGUID, std::shared_ptr<const Creator>, GuidLess> creators_;
  unsigned failIn_ = 0;
  HRESULT failCode_ = QX_E_OUTOFMEMORY;
};

}  // namespace devhost
