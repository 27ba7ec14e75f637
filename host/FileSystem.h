// The host's network file system: plug-in locator, file factories, file
// objects and request objects of the "http" file-system plug-in.
#pragma once

#include "HostServices.h"

// Declares the abstract interfaces through which a plug-in does network file work in the host. A
// plug-in object comes from FindPlugin and a file object from CreateFileObject; both arrive as
// plain IUnknown, so the caller asks them by iid for the interface it needs next. Opening, reading
// and stat calls are asynchronous and report through response objects, while URL and headers
// travel in a separate request object. Declaration order is the binary layout, so slots must not
// be added, removed or moved.
struct IQXFileResponse;
struct IQXFileStatResponse;
struct IQXRequestInfo;

// FindPlugin takes at most three name/value pairs. Nine reserved slots after IUnknown's three put
// it at 3 + 9 = 12.
struct IQXPluginLocator : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0x00000201, 0xB4C8, 0x11D0, 0x99, 0x95, 0x00, 0xA0, 0x24, 0x8D, 0xA5, 0xF0);
  virtual HRESULT QXCALL Reserved3() = 0;
  virtual HRESULT QXCALL Reserved4() = 0;
  virtual HRESULT QXCALL Reserved5() = 0;
  virtual HRESULT QXCALL Reserved6() = 0;
  virtual HRESULT QXCALL Reserved7() = 0;
  virtual HRESULT QXCALL Reserved8() = 0;
  virtual HRESULT QXCALL Reserved9() = 0;
  virtual HRESULT QXCALL Reserved10() = 0;
  virtual HRESULT QXCALL Reserved11() = 0;
  // [12] The plug-in whose properties match all given name/value pairs (a
  // null name ends the list).
  virtual HRESULT QXCALL FindPlugin(const char* name1, const char* value1, const char* name2,
                                    const char* value2, const char* name3, const char* value3,
                                    IUnknown** plugin) = 0;
};

struct IQXFileFactory : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0x00000202, 0x0901, 0x11D1, 0x8B, 0x06, 0x00, 0xA0, 0x24, 0x40, 0x6D, 0x59);
  virtual HRESULT QXCALL Reserved3() = 0;
  virtual HRESULT QXCALL Reserved4() = 0;
  // [5]
  virtual HRESULT QXCALL CreateFileObject(IUnknown** object) = 0;
};

// Since the file object holds the response until Close, a response that in turn owns the file
// object forms a reference cycle that lasts until Close is called.
struct IQXFileAccess : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0x00000200, 0x0901, 0x11D1, 0x8B, 0x06, 0x00, 0xA0, 0x24, 0x40, 0x6D, 0x59);
  // [3] Asynchronous, answered by OpenComplete; the file object holds the
  // response until it is closed.
  virtual HRESULT QXCALL Open(uint32_t mode, IQXFileResponse* response) = 0;
  // Keeps Close at slot 5; without it a call to Close would go through slot 4 of the host's table.
  virtual HRESULT QXCALL Reserved4() = 0;
  // [5]
  virtual HRESULT QXCALL Close() = 0;
  // [6] Asynchronous, answered by ReadComplete.
  virtual HRESULT QXCALL Read(uint32_t count) = 0;
  // [7]
  virtual HRESULT QXCALL Write(IQXByteBuffer* data) = 0;
  virtual HRESULT QXCALL Reserved8() = 0;
  // [9]
  virtual HRESULT QXCALL SetHint(uint32_t code) = 0;
};

// Stat takes its own response type, so its answer does not arrive through the IQXFileResponse
// given to Open.
struct IQXFileStatQuery : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0x00000205, 0x0901, 0x11D1, 0x8B, 0x06, 0x00, 0xA0, 0x24, 0x40, 0x6D, 0x59);
  // [3] Asynchronous, answered by StatComplete.
  virtual HRESULT QXCALL Stat(IQXFileStatResponse* response) = 0;
};

// Created from CLSID_QXRequestInfo; the host's own id.
struct IQXRequestInfo : IUnknown {
  // [3]
  virtual HRESULT QXCALL SetRequestHeaders(IQXValues* headers) = 0;
  // Two reserved slots, 4 and 5, keep GetResponseHeaders at 6.
  virtual HRESULT QXCALL Reserved4() = 0;
  virtual HRESULT QXCALL Reserved5() = 0;
  // [6] Every header as a string, the status as the integer "_statuscode".
  virtual HRESULT QXCALL GetResponseHeaders(IQXValues** headers) = 0;
  // [7]
  virtual HRESULT QXCALL SetURL(const char* url) = 0;
  // [8]
  virtual HRESULT QXCALL GetURL(const char** url) = 0;
};
// IQXRequestInfo declares no iid, so ComPtr::Query cannot ask for it.
// IQXObjectFactory::CreateObject makes one from this class id and returns it as that interface
// directly.
constexpr QXGUID CLSID_QXRequestInfo =
    QX_GUID(0x00000213, 0x0901, 0x11D1, 0x8B, 0x06, 0x00, 0xA0, 0x24, 0x40, 0x6D, 0x59);

// This iid and CLSID_QXRequestInfo differ only in the last digit of the first field, 212 against
// 213. GetRequest hands out a reference that the receiver must release, which ComPtr::Put takes
// care of.
struct IQXRequestHolder : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0x00000212, 0x0901, 0x11D1, 0x8B, 0x06, 0x00, 0xA0, 0x24, 0x40, 0x6D, 0x59);
  // [3]
  virtual HRESULT QXCALL SetRequest(IQXRequestInfo* request) = 0;
  // [4]
  virtual HRESULT QXCALL GetRequest(IQXRequestInfo** request) = 0;
};

// Reopen has no response parameter, unlike Open, although OpenComplete answers both. It takes the
// new URL and headers directly instead of through an IQXRequestInfo.
struct IQXHTTPObjectReuse : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0x13416E8B, 0x8EDD, 0x4FF9, 0x8D, 0xAF, 0xC5, 0xBF, 0xBE, 0x32, 0x38, 0xA5);
  // [3]
  virtual HRESULT QXCALL PrepareReuse() = 0;
  // [4] Answered by OpenComplete.
  virtual HRESULT QXCALL Reopen(const char* url, IQXValues* headers, uint32_t flags) = 0;
};

// SetTimeout counts in seconds, whereas IQXCallbackScheduler::ScheduleAfter counts in
// milliseconds: 30 here is as long as 30000 there.
struct IQXRequestTimeout : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0x950A6ED6, 0x36D5, 0x11D2, 0x8F, 0x78, 0x00, 0x60, 0x08, 0x3B, 0xE5, 0x61);
  virtual HRESULT QXCALL Reserved3() = 0;
  virtual HRESULT QXCALL Reserved4() = 0;
  virtual HRESULT QXCALL Reserved5() = 0;
  // [6]
  virtual HRESULT QXCALL SetTimeout(uint32_t seconds) = 0;
};

// Every slot is __stdcall on 32-bit Windows (see QX_CHECK_SLOTS).
QX_CHECK_SLOTS(IQXPluginLocator, &IQXPluginLocator::Reserved3, &IQXPluginLocator::Reserved4,
               &IQXPluginLocator::Reserved5, &IQXPluginLocator::Reserved6,
               &IQXPluginLocator::Reserved7, &IQXPluginLocator::Reserved8,
               &IQXPluginLocator::Reserved9, &IQXPluginLocator::Reserved10,
               &IQXPluginLocator::Reserved11, &IQXPluginLocator::FindPlugin);
QX_CHECK_SLOTS(IQXFileFactory, &IQXFileFactory::Reserved3, &IQXFileFactory::Reserved4,
               &IQXFileFactory::CreateFileObject);
// The list follows the table, reserved slots included: seven entries for slots 3 to 9.
QX_CHECK_SLOTS(IQXFileAccess, &IQXFileAccess::Open, &IQXFileAccess::Reserved4,
               &IQXFileAccess::Close, &IQXFileAccess::Read, &IQXFileAccess::Write,
               &IQXFileAccess::Reserved8, &IQXFileAccess::SetHint);
QX_CHECK_SLOTS(IQXFileStatQuery, &IQXFileStatQuery::Stat);
QX_CHECK_SLOTS(IQXRequestInfo, &IQXRequestInfo::SetRequestHeaders, &IQXRequestInfo::Reserved4,
               &IQXRequestInfo::Reserved5, &IQXRequestInfo::GetResponseHeaders,
               &IQXRequestInfo::SetURL, &IQXRequestInfo::GetURL);
QX_CHECK_SLOTS(IQXRequestHolder, &IQXRequestHolder::SetRequest, &IQXRequestHolder::GetRequest);
QX_CHECK_SLOTS(IQXHTTPObjectReuse, &IQXHTTPObjectReuse::PrepareReuse, &IQXHTTPObjectReuse::Reopen);
// Four entries, slots 3 to 6, with SetTimeout last.
QX_CHECK_SLOTS(IQXRequestTimeout, &IQXRequestTimeout::Reserved3, &IQXRequestTimeout::Reserved4,
               &IQXRequestTimeout::Reserved5, &IQXRequestTimeout::SetTimeout);
