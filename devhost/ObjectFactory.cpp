/*
 * Maps class ids to creator functions and runs the matching one to make an object. Writers copy
 * the current table under the mutex, change the copy and publish it through an atomic pointer, so
 * lookups need no lock.
 */
#include "devhost/ObjectFactory.h"

#include "devhost/ByteBuffer.h"
#include "devhost/RequestInfo.h"
#include "devhost/Values.h"

namespace devhost {
namespace {

template <class T, class Face>
ObjectFactory::Creator MakeCreator() {
  return [](void** out) -> HRESULT {
    // The cast to Face comes before the conversion to void*, since a base's address can differ
    // from the object's and the caller reads the pointer as that interface.
    T* object = NewObject<T>();
    *out = static_cast<Face*>(object);
    return QX_S_OK;
  };
}

}  // namespace

ObjectFactory::ObjectFactory() {
  Register(CLSID_QXByteBuffer, MakeCreator<ByteBuffer, IQXByteBuffer>());
  Register(CLSID_QXValues, MakeCreator<Values, IQXValues>());
  Register(CLSID_QXValueMap, MakeCreator<ValueMap, IQXValueMap>());
  Register(CLSID_QXRequestInfo, MakeCreator<RequestInfo, IQXRequestInfo>());
}

template <class Change>
void ObjectFactory::Replace(Change change) {
  // Relaxed is enough because table_ is stored only here, with mutex_ held.
  const Table* now = table_.load(std::memory_order_relaxed);
  auto next = now ? std::make_unique<Table>(*now) : std::make_unique<Table>();
  change(*next);
  // Kept first, published after: a push_back that throws must not leave
  // table_ pointing at a table that its unique_ptr then frees.
  const Table* published = next.get();
  tables_.push_back(std::move(next));
  table_.store(published, std::memory_order_release);
}

void ObjectFactory::Register(const QXGUID& clsid, Creator creator) {
  std::lock_guard<std::mutex> lock(mutex_);
  creators_.push_back(std::make_unique<const Creator>(std::move(creator)));
  const Creator* added = creators_.back().get();
  Replace([&](Table& t) { t[clsid] = added; });
}

void ObjectFactory::Unregister(const QXGUID& clsid) {
  std::lock_guard<std::mutex> lock(mutex_);
  Replace([&](Table& t) { t.erase(clsid); });
}

bool ObjectFactory::Knows(const QXGUID& clsid) const {
  const Table* t = table_.load(std::memory_order_acquire);
  return t && t->count(clsid) != 0;
}

void ObjectFactory::FailCreate(unsigned n, HRESULT code) {
  std::lock_guard<std::mutex> lock(mutex_);
  failCode_ = code;
  failIn_.store(n, std::memory_order_relaxed);
}

HRESULT ObjectFactory::Create(const QXGUID& clsid, void** out) {
  if (!out) return QX_E_POINTER;
  *out = nullptr;
  // The unlocked test spares ordinary creates the mutex; the count is tested again under it
  // because another thread may have ended it. With n = 2, the first call leaves 1 and proceeds,
  // the second reaches 0 and fails. Unknown class ids count too.
  if (failIn_.load(std::memory_order_relaxed) != 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failIn_ != 0 && --failIn_ == 0) return failCode_;
  }
  const Table* t = table_.load(std::memory_order_acquire);
  auto it = t ? t->find(clsid) : Table::const_iterator();
  if (!t || it == t->end()) return QX_E_CLASSNOTAVAILABLE;
  // Runs without mutex_, so a creator may itself call Register or Create.
  HRESULT hr = (*it->second)(out);
  if (QX_FAILED(hr)) *out = nullptr;
  return hr;
}

}  // namespace devhost
