#include "devhost/ObjectFactory.h"

#include "devhost/ByteBuffer.h"
#include "devhost/RequestInfo.h"
#include "devhost/Values.h"

namespace devhost {
namespace {

template <class T, class Face>
ObjectFactory::Creator MakeCreator() {
  return [](void** out) -> HRESULT {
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

void ObjectFactory::Register(const QXGUID& clsid, Creator creator) {
  std::lock_guard<std::mutex> lock(mutex_);
  creators_[clsid] = std::make_shared<const Creator>(std::move(creator));
}

void ObjectFactory::Unregister(const QXGUID& clsid) {
  std::lock_guard<std::mutex> lock(mutex_);
  creators_.erase(clsid);
}

bool ObjectFactory::Knows(const QXGUID& clsid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return creators_.count(clsid) != 0;
}

void ObjectFactory::FailCreate(unsigned n, HRESULT code) {
  std::lock_guard<std::mutex> lock(mutex_);
  failIn_ = n;
  failCode_ = code;
}

HRESULT ObjectFactory::Create(const QXGUID& clsid, void** out) {
  if (!out) return QX_E_POINTER;
  *out = nullptr;
  std::shared_ptr<const Creator> creator;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failIn_ != 0 && --failIn_ == 0) return failCode_;
    auto it = creators_.find(clsid);
    if (it == creators_.end()) return QX_E_CLASSNOTAVAILABLE;
    creator = it->second;
  }
  HRESULT hr = (*creator)(out);
  if (QX_FAILED(hr)) *out = nullptr;
  return hr;
}

}  // namespace devhost
