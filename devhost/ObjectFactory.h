// The host's object factory (IQXObjectFactory::CreateObject): class id to a
// creator that returns a new object as the interface its class id names.
// The value classes (byte buffer, values, value map, request info) are built
// in; other parts of the devhost (the media database) register their own
// classes, usually from an installer (devhost/Installers.h).
#pragma once

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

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
  // Creators by class id. A create reads the current table without the
  // lock; a Register or Unregister makes a new table. Tables and creators
  // stay until the factory goes, so a create may run one that was replaced
  // meanwhile.
  using Table = std::map<QXGUID, const Creator*, GuidLess>;
  mutable std::mutex mutex_;  // the writers, and the counting of FailCreate
  std::atomic<const Table*> table_{nullptr};
  std::vector<std::unique_ptr<const Table>> tables_;
  std::vector<std::unique_ptr<const Creator>> creators_;
  std::atomic<unsigned> failIn_{0};
  HRESULT failCode_ = QX_E_OUTOFMEMORY;
  // Installs a copy of the current table changed by `change`; with mutex_.
  template <class Change>
  void Replace(Change change);
};

}  // namespace devhost
