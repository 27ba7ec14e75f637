// Services the host context offers: object factory, property registry,
// schedulers, value containers, byte buffers and the cloud error sink.
//
// Conventions: text is const char* (zero-terminated, UTF-8 where it is
// language). A text handed out through const char** belongs to the object
// that handed it out and stays valid until that entry changes or the object
// is released. Objects and buffers handed out through T** carry one reference
// for the receiver. Reserved slots keep later slots in place; a host
// implements them (returning QX_E_NOTIMPL is fine) and the plug-in never calls
// them.
#pragma once

#include "IUnknown.h"

struct IQXCallback;
struct IQXPropWatchResponse;

// Bytes, usually zero-terminated text. Created from CLSID_QXByteBuffer; the
// host's own id, never asked for by the plug-in.
struct IQXByteBuffer : IUnknown {
  virtual HRESULT QXCALL Reserved3() = 0;
  // [4] Replaces the content with length bytes from data.
  virtual HRESULT QXCALL SetBytes(const void* data, uint32_t length) = 0;
  // [5] Keeps the first bytes; new bytes are zero.
  virtual HRESULT QXCALL SetSize(uint32_t size) = 0;
  // [6]
  virtual uint32_t QXCALL GetSize() = 0;
  // [7] Writable; never null (an empty buffer gives a pointer to a zero byte).
  virtual char* QXCALL GetBytes() = 0;
};

struct IQXObjectFactory : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0x00000000, 0x0901, 0x11D1, 0x8B, 0x06, 0x00, 0xA0, 0x24, 0x40, 0x6D, 0x59);
  // [3] A new object of the class, returned as the interface its class id
  // names; the sort class returns its IUnknown. Unknown class ids fail with
  // QX_E_CLASSNOTAVAILABLE.
  virtual HRESULT QXCALL CreateObject(const QXGUID& clsid, void** object) = 0;
};

// Made by IQXPropertyRegistry::CreateWatch; the host's own id.
struct IQXPropertyWatch : IUnknown {
  // [3] The watch keeps no reference on the response; releasing the watch
  // ends all its notifications.
  virtual HRESULT QXCALL SetResponse(IQXPropWatchResponse* response) = 0;
  virtual HRESULT QXCALL Reserved4() = 0;
  virtual HRESULT QXCALL Reserved5() = 0;
  // [6] Adds the property to the watched set.
  virtual HRESULT QXCALL WatchId(uint32_t id) = 0;
};

struct IQXPropertyRegistry : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0x00000600, 0x0901, 0x11D1, 0x8B, 0x06, 0x00, 0xA0, 0x24, 0x40, 0x6D, 0x59);
  // [3]
  virtual HRESULT QXCALL CreateWatch(IQXPropertyWatch** watch) = 0;
  // [4] Id of the new composite property, 0 on failure.
  virtual uint32_t QXCALL AddComposite(const char* name) = 0;
  virtual HRESULT QXCALL Reserved5() = 0;
  // [6] *value is written only when the property holds an integer.
  virtual HRESULT QXCALL GetIntegerByName(const char* name, uint32_t* value) = 0;
  virtual HRESULT QXCALL Reserved7() = 0;
  virtual HRESULT QXCALL Reserved8() = 0;
  virtual HRESULT QXCALL Reserved9() = 0;
  virtual HRESULT QXCALL Reserved10() = 0;
  // [11] S_OK with a buffer holding zero-terminated text.
  virtual HRESULT QXCALL GetStringByName(const char* name, IQXByteBuffer** value) = 0;
  virtual HRESULT QXCALL Reserved12() = 0;
  virtual HRESULT QXCALL Reserved13() = 0;
  virtual HRESULT QXCALL Reserved14() = 0;
  virtual HRESULT QXCALL Reserved15() = 0;
  virtual HRESULT QXCALL Reserved16() = 0;
  virtual HRESULT QXCALL Reserved17() = 0;
  virtual HRESULT QXCALL Reserved18() = 0;
  virtual HRESULT QXCALL Reserved19() = 0;
  virtual HRESULT QXCALL Reserved20() = 0;
  virtual HRESULT QXCALL Reserved21() = 0;
  virtual HRESULT QXCALL Reserved22() = 0;
  virtual HRESULT QXCALL Reserved23() = 0;
  virtual HRESULT QXCALL Reserved24() = 0;
  virtual HRESULT QXCALL Reserved25() = 0;
  virtual HRESULT QXCALL Reserved26() = 0;
  // [27] Full dotted name.
  virtual HRESULT QXCALL GetNameById(uint32_t id, IQXByteBuffer** name) = 0;
  // [28] 0 when absent.
  virtual uint32_t QXCALL GetIdByName(const char* name) = 0;
};

// IQXCallbackScheduler and IQXEventScheduler share one table.
struct IQXCallbackScheduler : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0x00000120, 0x0901, 0x11D1, 0x8B, 0x06, 0x00, 0xA0, 0x24, 0x40, 0x6D, 0x59);
  // [3] Non-zero handle, 0 on failure. The scheduler holds one reference on
  // the callback until it has called Run once, or until the entry is
  // cancelled or the scheduler shuts down.
  virtual uint32_t QXCALL ScheduleAfter(IQXCallback* callback, uint32_t delayMs) = 0;
  virtual HRESULT QXCALL Reserved4() = 0;
  // [5] Removes a pending entry and drops its reference; an unknown or
  // finished handle is harmless.
  virtual HRESULT QXCALL Cancel(uint32_t handle) = 0;
};

struct IQXEventScheduler : IQXCallbackScheduler {
  static constexpr QXGUID iid =
      QX_GUID(0x00000101, 0x0901, 0x11D1, 0x8B, 0x06, 0x00, 0xA0, 0x24, 0x40, 0x6D, 0x59);
};

// Named 32-bit integers, buffers and texts (HTTP headers among them). Names
// compare without regard to ASCII case in the development host.
struct IQXValues : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0x00001302, 0x0901, 0x11D1, 0x8B, 0x06, 0x00, 0xA0, 0x24, 0x40, 0x6D, 0x59);
  // [3]
  virtual HRESULT QXCALL SetInteger(const char* name, uint32_t value) = 0;
  // [4] Failure when there is no such integer.
  virtual HRESULT QXCALL GetInteger(const char* name, uint32_t* value) = 0;
  // [5], [6] Negative when there is no (further) integer.
  virtual HRESULT QXCALL GetFirstInteger(const char** name, uint32_t* value) = 0;
  virtual HRESULT QXCALL GetNextInteger(const char** name, uint32_t* value) = 0;
  // [7] The list adds a reference.
  virtual HRESULT QXCALL SetBuffer(const char* name, IQXByteBuffer* buffer) = 0;
  virtual HRESULT QXCALL Reserved8() = 0;
  // [9], [10]
  virtual HRESULT QXCALL GetFirstBuffer(const char** name, IQXByteBuffer** buffer) = 0;
  virtual HRESULT QXCALL GetNextBuffer(const char** name, IQXByteBuffer** buffer) = 0;
  // [11]
  virtual HRESULT QXCALL SetString(const char* name, IQXByteBuffer* value) = 0;
  // [12]
  virtual HRESULT QXCALL GetString(const char* name, IQXByteBuffer** value) = 0;
  // [13], [14]
  virtual HRESULT QXCALL GetFirstString(const char** name, IQXByteBuffer** value) = 0;
  virtual HRESULT QXCALL GetNextString(const char** name, IQXByteBuffer** value) = 0;
};
constexpr QXGUID CLSID_QXValues = IQXValues::iid;

struct IQXValues2 : IQXValues {
  static constexpr QXGUID iid =
      QX_GUID(0x7AE64D81, 0xC5AB, 0x4B0A, 0x94, 0xF2, 0xB4, 0xD6, 0xDD, 0x2B, 0xDA, 0x7A);
  // [15]
  virtual HRESULT QXCALL SetObject(const char* name, IUnknown* object) = 0;
  virtual HRESULT QXCALL Reserved16() = 0;
  // [17], [18]
  virtual HRESULT QXCALL GetFirstObject(const char** name, IUnknown** object) = 0;
  virtual HRESULT QXCALL GetNextObject(const char** name, IUnknown** object) = 0;
};

// Named typed values: the converted places reply, and (as IQXDBValues) the
// column values of a database write.
struct IQXValueMap : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0x5A2929E3, 0x77D6, 0x44AE, 0xA1, 0xFD, 0x11, 0x6D, 0xE6, 0x59, 0x4C, 0x68);
  virtual HRESULT QXCALL Reserved3() = 0;
  // [4]
  virtual HRESULT QXCALL GetInt64(const char* name, int64_t* value) = 0;
  // [5]
  virtual HRESULT QXCALL GetDouble(const char* name, double* value) = 0;
  virtual HRESULT QXCALL Reserved6() = 0;
  // [7] S_OK and the text when a text is stored under the name, else a
  // failure and null.
  virtual HRESULT QXCALL GetText(const char* name, const char** text) = 0;
  virtual HRESULT QXCALL Reserved8() = 0;
  virtual HRESULT QXCALL Reserved9() = 0;
  virtual HRESULT QXCALL Reserved10() = 0;
  virtual HRESULT QXCALL Reserved11() = 0;
  virtual HRESULT QXCALL Reserved12() = 0;
  // [13]
  virtual HRESULT QXCALL SetInt64(const char* name, int64_t value) = 0;
  // [14]
  virtual HRESULT QXCALL SetDouble(const char* name, double value) = 0;
  // [15]
  virtual HRESULT QXCALL SetBool(const char* name, int32_t value) = 0;
  // [16] The map keeps a copy.
  virtual HRESULT QXCALL SetText(const char* name, const char* text) = 0;
  virtual HRESULT QXCALL Reserved17() = 0;
  // [18]
  virtual HRESULT QXCALL SetNull(const char* name) = 0;
};
constexpr QXGUID CLSID_QXValueMap = IQXValueMap::iid;

// Same table as IQXValueMap, asked of a value map for database writes.
struct IQXDBValues : IQXValueMap {
  static constexpr QXGUID iid =
      QX_GUID(0x9E459A67, 0xF805, 0x444C, 0xA0, 0x39, 0xD1, 0xF9, 0x77, 0x94, 0xD5, 0xD5);
};

struct IQXCloudErrorSink : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0x59A97567, 0xDBA6, 0x4511, 0x85, 0x0A, 0x8A, 0x20, 0xD4, 0x38, 0x59, 0xF2);
  // [3] Told about a cloud request that failed to open.
  virtual HRESULT QXCALL CloudRequestFailed(HRESULT status, IQXValues* properties) = 0;
};

// Acquired and held only.
struct IQXContextService : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0x00000005, 0x0901, 0x11D1, 0x8B, 0x06, 0x00, 0xA0, 0x24, 0x40, 0x6D, 0x59);
};

constexpr QXGUID CLSID_QXByteBuffer =
    QX_GUID(0x00001300, 0x0901, 0x11D1, 0x8B, 0x06, 0x00, 0xA0, 0x24, 0x40, 0x6D, 0x59);

// Every slot is __stdcall on 32-bit Windows (see QX_CHECK_SLOTS).
QX_CHECK_SLOTS(IQXByteBuffer, &IQXByteBuffer::Reserved3, &IQXByteBuffer::SetBytes,
               &IQXByteBuffer::SetSize, &IQXByteBuffer::GetSize, &IQXByteBuffer::GetBytes);
QX_CHECK_SLOTS(IQXObjectFactory, &IQXObjectFactory::CreateObject);
QX_CHECK_SLOTS(IQXPropertyWatch, &IQXPropertyWatch::SetResponse, &IQXPropertyWatch::Reserved4,
               &IQXPropertyWatch::Reserved5, &IQXPropertyWatch::WatchId);
QX_CHECK_SLOTS(IQXPropertyRegistry, &IQXPropertyRegistry::CreateWatch,
               &IQXPropertyRegistry::AddComposite, &IQXPropertyRegistry::Reserved5,
               &IQXPropertyRegistry::GetIntegerByName, &IQXPropertyRegistry::Reserved7,
               &IQXPropertyRegistry::Reserved8, &IQXPropertyRegistry::Reserved9,
               &IQXPropertyRegistry::Reserved10, &IQXPropertyRegistry::GetStringByName,
               &IQXPropertyRegistry::Reserved12, &IQXPropertyRegistry::Reserved13,
               &IQXPropertyRegistry::Reserved14, &IQXPropertyRegistry::Reserved15,
               &IQXPropertyRegistry::Reserved16, &IQXPropertyRegistry::Reserved17,
               &IQXPropertyRegistry::Reserved18, &IQXPropertyRegistry::Reserved19,
               &IQXPropertyRegistry::Reserved20, &IQXPropertyRegistry::Reserved21,
               &IQXPropertyRegistry::Reserved22, &IQXPropertyRegistry::Reserved23,
               &IQXPropertyRegistry::Reserved24, &IQXPropertyRegistry::Reserved25,
               &IQXPropertyRegistry::Reserved26, &IQXPropertyRegistry::GetNameById,
               &IQXPropertyRegistry::GetIdByName);
QX_CHECK_SLOTS(IQXCallbackScheduler, &IQXCallbackScheduler::ScheduleAfter,
               &IQXCallbackScheduler::Reserved4, &IQXCallbackScheduler::Cancel);
QX_CHECK_SLOTS(IQXValues, &IQXValues::SetInteger, &IQXValues::GetInteger,
               &IQXValues::GetFirstInteger, &IQXValues::GetNextInteger, &IQXValues::SetBuffer,
               &IQXValues::Reserved8, &IQXValues::GetFirstBuffer, &IQXValues::GetNextBuffer,
               &IQXValues::SetString, &IQXValues::GetString, &IQXValues::GetFirstString,
               &IQXValues::GetNextString);
QX_CHECK_SLOTS(IQXValues2, &IQXValues2::SetObject, &IQXValues2::Reserved16,
               &IQXValues2::GetFirstObject, &IQXValues2::GetNextObject);
QX_CHECK_SLOTS(IQXValueMap, &IQXValueMap::Reserved3, &IQXValueMap::GetInt64,
               &IQXValueMap::GetDouble, &IQXValueMap::Reserved6, &IQXValueMap::GetText,
               &IQXValueMap::Reserved8, &IQXValueMap::Reserved9, &IQXValueMap::Reserved10,
               &IQXValueMap::Reserved11, &IQXValueMap::Reserved12, &IQXValueMap::SetInt64,
               &IQXValueMap::SetDouble, &IQXValueMap::SetBool, &IQXValueMap::SetText,
               &IQXValueMap::Reserved17, &IQXValueMap::SetNull);
QX_CHECK_SLOTS(IQXCloudErrorSink, &IQXCloudErrorSink::CloudRequestFailed);
