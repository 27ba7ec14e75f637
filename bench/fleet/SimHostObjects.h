// The host as each simulated requestor sees it: a context per host whose
// object factory, scheduler and property registry are the fleet's, and the
// few value objects that pass between the requestor, its transaction and
// the simulated service. Only what the requestor uses does anything; the
// request headers it fills before every request are taken and dropped (the
// simulated service does not look at them).
#pragma once

#include <cstdint>
#include <string>

#include "devhost/stubs/HostServices.h"
#include "host/Host.h"
#include "support/ComImpl.h"

namespace fleet {

class Fleet;

// What a simulated transaction asks of its context: whose it is.
struct ISimHost : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0x3F1C2B7E, 0x5D0A, 0x4E2B, 0x9C, 0x61, 0x0B, 0x84, 0x2E, 0x77, 0x1A, 0xD3);
  virtual Fleet* QXCALL OwnerFleet() = 0;
  virtual uint32_t QXCALL HostIndex() = 0;
};

// A byte buffer holding a copy of what it was given.
class TextBuffer final : public ComImpl<TextBuffer, devhost::ByteBufferStub> {
 public:
  using Faces = ComFaces<ComFace<IUnknown, IQXByteBuffer>, ComFace<IQXByteBuffer>>;
  static ComPtr<TextBuffer> Create(const char* text);

  HRESULT QXCALL SetBytes(const void* data, uint32_t length) override;
  HRESULT QXCALL SetSize(uint32_t size) override;
  uint32_t QXCALL GetSize() override { return static_cast<uint32_t>(bytes_.size()); }
  char* QXCALL GetBytes() override { return &bytes_[0]; }

 private:
  friend ComImpl;
  TextBuffer() = default;
  ~TextBuffer() = default;
  std::string bytes_ = std::string(1, '\0');
};

// The request headers list: every entry set is dropped.
class DiscardingValues final : public ComImpl<DiscardingValues, devhost::ValuesStub> {
 public:
  using Faces = ComFaces<ComFace<IUnknown, IQXValues>, ComFace<IQXValues>>;
  static ComPtr<DiscardingValues> Create();

  HRESULT QXCALL SetInteger(const char*, uint32_t) override { return QX_S_OK; }
  HRESULT QXCALL GetInteger(const char*, uint32_t*) override { return QX_E_FAIL; }
  HRESULT QXCALL GetFirstInteger(const char**, uint32_t*) override { return QX_E_FAIL; }
  HRESULT QXCALL GetNextInteger(const char**, uint32_t*) override { return QX_E_FAIL; }
  HRESULT QXCALL SetBuffer(const char*, IQXByteBuffer*) override { return QX_S_OK; }
  HRESULT QXCALL GetFirstBuffer(const char**, IQXByteBuffer**) override { return QX_E_FAIL; }
  HRESULT QXCALL GetNextBuffer(const char**, IQXByteBuffer**) override { return QX_E_FAIL; }
  HRESULT QXCALL SetString(const char*, IQXByteBuffer*) override { return QX_S_OK; }
  HRESULT QXCALL GetString(const char*, IQXByteBuffer** value) override;
  HRESULT QXCALL GetFirstString(const char**, IQXByteBuffer**) override { return QX_E_FAIL; }
  HRESULT QXCALL GetNextString(const char**, IQXByteBuffer**) override { return QX_E_FAIL; }

 private:
  friend ComImpl;
  DiscardingValues() = default;
  ~DiscardingValues() = default;
};

// The response properties of a failed exchange: "_statuscode" and, when
// given, "Retry-After" as text (what the host's http file system reports).
class ResponseProperties final : public ComImpl<ResponseProperties, devhost::ValuesStub> {
 public:
  using Faces = ComFaces<ComFace<IUnknown, IQXValues>, ComFace<IQXValues>>;
  // retryAfter null: no header.
  static ComPtr<ResponseProperties> Create(uint32_t statusCode, const char* retryAfter);

  HRESULT QXCALL SetInteger(const char*, uint32_t) override { return QX_E_NOTIMPL; }
  HRESULT QXCALL GetInteger(const char* name, uint32_t* value) override;
  HRESULT QXCALL GetFirstInteger(const char**, uint32_t*) override { return QX_E_FAIL; }
  HRESULT QXCALL GetNextInteger(const char**, uint32_t*) override { return QX_E_FAIL; }
  HRESULT QXCALL SetBuffer(const char*, IQXByteBuffer*) override { return QX_E_NOTIMPL; }
  HRESULT QXCALL GetFirstBuffer(const char**, IQXByteBuffer**) override { return QX_E_FAIL; }
  HRESULT QXCALL GetNextBuffer(const char**, IQXByteBuffer**) override { return QX_E_FAIL; }
  HRESULT QXCALL SetString(const char*, IQXByteBuffer*) override { return QX_E_NOTIMPL; }
  HRESULT QXCALL GetString(const char* name, IQXByteBuffer** value) override;
  HRESULT QXCALL GetFirstString(const char**, IQXByteBuffer**) override { return QX_E_FAIL; }
  HRESULT QXCALL GetNextString(const char**, IQXByteBuffer**) override { return QX_E_FAIL; }

 private:
  friend ComImpl;
  ResponseProperties() = default;
  ~ResponseProperties() = default;
  uint32_t statusCode_ = 0;
  ComPtr<TextBuffer> retryAfter_;
};

// The converted reply of an answered request: a "place" text.
class ReplyMap final : public ComImpl<ReplyMap, devhost::ValueMapStub> {
 public:
  using Faces = ComFaces<ComFace<IUnknown, IQXValueMap>, ComFace<IQXValueMap>>;
  static ComPtr<ReplyMap> Create(const char* place);

  HRESULT QXCALL GetInt64(const char*, int64_t*) override { return QX_E_FAIL; }
  HRESULT QXCALL GetDouble(const char*, double*) override { return QX_E_FAIL; }
  HRESULT QXCALL GetText(const char* name, const char** text) override;
  HRESULT QXCALL SetInt64(const char*, int64_t) override { return QX_E_NOTIMPL; }
  HRESULT QXCALL SetDouble(const char*, double) override { return QX_E_NOTIMPL; }
  HRESULT QXCALL SetBool(const char*, int32_t) override { return QX_E_NOTIMPL; }
  HRESULT QXCALL SetText(const char*, const char*) override { return QX_E_NOTIMPL; }
  HRESULT QXCALL SetNull(const char*) override { return QX_E_NOTIMPL; }

 private:
  friend ComImpl;
  ReplyMap() = default;
  ~ReplyMap() = default;
  std::string place_;
};

// A property watch that never notifies: the server URL does not change.
class SilentWatch final : public ComImpl<SilentWatch, devhost::PropertyWatchStub> {
 public:
  using Faces = ComFaces<ComFace<IUnknown, IQXPropertyWatch>, ComFace<IQXPropertyWatch>>;
  static ComPtr<SilentWatch> Create();
  HRESULT QXCALL SetResponse(IQXPropWatchResponse*) override { return QX_S_OK; }
  HRESULT QXCALL WatchId(uint32_t) override { return QX_S_OK; }

 private:
  friend ComImpl;
  SilentWatch() = default;
  ~SilentWatch() = default;
};

// One host's context. Its factory hands out the fleet's shared request
// headers list and scratch buffer; its scheduler is the fleet's clock; its
// registry holds the server URL and the fleet's integer settings.
class SimContext final
    : public ComImpl<SimContext, IQXObjectFactory, devhost::CallbackSchedulerStub,
                     devhost::PropertyRegistryStub, ISimHost> {
 public:
  using Faces =
      ComFaces<ComFace<IUnknown, IQXObjectFactory>, ComFace<IQXObjectFactory>,
               ComFace<IQXCallbackScheduler, devhost::CallbackSchedulerStub>,
               ComFace<IQXPropertyRegistry, devhost::PropertyRegistryStub>, ComFace<ISimHost>>;
  static ComPtr<SimContext> Create(Fleet* fleet, uint32_t host);

  // IQXObjectFactory
  HRESULT QXCALL CreateObject(const QXGUID& clsid, void** object) override;
  // IQXCallbackScheduler
  uint32_t QXCALL ScheduleAfter(IQXCallback* callback, uint32_t delayMs) override;
  HRESULT QXCALL Cancel(uint32_t handle) override;
  // IQXPropertyRegistry
  HRESULT QXCALL CreateWatch(IQXPropertyWatch** watch) override;
  uint32_t QXCALL AddComposite(const char*) override { return 0; }
  HRESULT QXCALL GetIntegerByName(const char* name, uint32_t* value) override;
  HRESULT QXCALL GetStringByName(const char* name, IQXByteBuffer** value) override;
  HRESULT QXCALL GetNameById(uint32_t, IQXByteBuffer**) override { return QX_E_FAIL; }
  uint32_t QXCALL GetIdByName(const char* name) override;
  // ISimHost
  Fleet* QXCALL OwnerFleet() override { return fleet_; }
  uint32_t QXCALL HostIndex() override { return host_; }

 private:
  friend ComImpl;
  SimContext(Fleet* fleet, uint32_t host) : fleet_(fleet), host_(host) {}
  ~SimContext() = default;
  Fleet* fleet_;
  uint32_t host_;
};

// The server URL every simulated host is given.
constexpr char kSimServerURL[] = "http://places.sim/";

}  // namespace fleet
