// Stub bases of the host services (host/HostServices.h): each fills the
// reserved slots of its interface once, with QX_E_NOTIMPL, so that a stand-in
// derives from it and writes only the operations it does. The slots stay
// where the interface puts them; only their bodies are given here.
//
// A base whose interface is extended by another (IQXCallbackScheduler by
// IQXEventScheduler, IQXValues by IQXValues2, IQXValueMap by IQXDBValues)
// is a template over the interface it implements, named once per interface
// below.
#pragma once

#include "host/HostServices.h"

namespace devhost {

class ByteBufferStub : public IQXByteBuffer {
 public:
  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
};

class PropertyWatchStub : public IQXPropertyWatch {
 public:
  HRESULT QXCALL Reserved4() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved5() override { return QX_E_NOTIMPL; }
};

class PropertyRegistryStub : public IQXPropertyRegistry {
 public:
  HRESULT QXCALL Reserved5() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved7() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved8() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved9() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved10() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved12() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved13() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved14() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved15() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved16() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved17() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved18() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved19() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved20() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved21() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved22() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved23() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved24() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved25() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved26() override { return QX_E_NOTIMPL; }
};

template <class I>
class CallbackSchedulerSlots : public I {
 public:
  HRESULT QXCALL Reserved4() override { return QX_E_NOTIMPL; }
};
using CallbackSchedulerStub = CallbackSchedulerSlots<IQXCallbackScheduler>;
using EventSchedulerStub = CallbackSchedulerSlots<IQXEventScheduler>;

template <class I>
class ValuesSlots : public I {
 public:
  HRESULT QXCALL Reserved8() override { return QX_E_NOTIMPL; }
};
template <class I>
class Values2Slots : public ValuesSlots<I> {
 public:
  HRESULT QXCALL Reserved16() override { return QX_E_NOTIMPL; }
};
using ValuesStub = ValuesSlots<IQXValues>;
using Values2Stub = Values2Slots<IQXValues2>;

template <class I>
class ValueMapSlots : public I {
 public:
  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved6() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved8() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved9() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved10() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved11() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved12() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved17() override { return QX_E_NOTIMPL; }
};
using ValueMapStub = ValueMapSlots<IQXValueMap>;
using DBValuesStub = ValueMapSlots<IQXDBValues>;

}  // namespace devhost
