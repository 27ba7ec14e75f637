/*
 * Implements the host services a simulated requestor asks for, along with the small objects that
 * carry simulated answers. SimContext holds little itself: it passes object requests, callbacks
 * and settings on to the fleet and its clock. Getters that return an interface or text clear the
 * out pointer before they look at the name, and a returned interface carries a reference that the
 * caller must release.
 */
#include "bench/fleet/SimHostObjects.h"

#include <cstring>
#include <new>

#include "bench/fleet/Fleet.h"

namespace fleet {

namespace {

// A null on either side is no match, so a null name fails the lookup instead of reaching strcmp.
bool Same(const char* a, const char* b) {
  return a && b && std::strcmp(a, b) == 0;
}

}  // namespace

ComPtr<TextBuffer> TextBuffer::Create(const char* text) {
  ComPtr<TextBuffer> buffer = ComPtr<TextBuffer>::Adopt(new TextBuffer());
  // The length includes the terminator: "12" is stored as three bytes and GetSize answers 3. Null
  // text leaves the single terminator the buffer starts with.
  if (text) buffer->SetBytes(text, static_cast<uint32_t>(std::strlen(text) + 1));
  return buffer;
}

HRESULT QXCALL TextBuffer::SetBytes(const void* data, uint32_t length) {
  // Null data is accepted only with length 0, which leaves a lone terminator.
  if (!data && length) return QX_E_INVALIDARG;
  bytes_.assign(static_cast<const char*>(data), length);
  // GetBytes is text even when no terminator was given.
  if (bytes_.empty() || bytes_.back() != '\0') bytes_.push_back('\0');
  return QX_S_OK;
}

HRESULT QXCALL TextBuffer::SetSize(uint32_t size) {
  // Growth is filled with zeros. Shrinking may cut off the stored terminator, but std::string
  // keeps a zero after its last byte, so GetBytes still ends properly.
  bytes_.resize(size, '\0');
  return QX_S_OK;
}

ComPtr<DiscardingValues> DiscardingValues::Create() {
  return ComPtr<DiscardingValues>::Adopt(new DiscardingValues());
}

HRESULT QXCALL DiscardingValues::GetString(const char*, IQXByteBuffer** value) {
  if (value) *value = nullptr;
  return QX_E_FAIL;
}

ComPtr<ResponseProperties> ResponseProperties::Create(uint32_t statusCode, const char* retryAfter) {
  ComPtr<ResponseProperties> properties =
      ComPtr<ResponseProperties>::Adopt(new ResponseProperties());
  properties->statusCode_ = statusCode;
  // Without a header retryAfter_ stays null, and GetString then fails for "Retry-After" as for an
  // unknown name.
  if (retryAfter) properties->retryAfter_ = TextBuffer::Create(retryAfter);
  return properties;
}

HRESULT QXCALL ResponseProperties::GetInteger(const char* name, uint32_t* value) {
  if (!Same(name, "_statuscode") || !value) return QX_E_FAIL;
  *value = statusCode_;
  return QX_S_OK;
}

HRESULT QXCALL ResponseProperties::GetString(const char* name, IQXByteBuffer** value) {
  if (!value) return QX_E_POINTER;
  *value = nullptr;
  if (!Same(name, "Retry-After") || !retryAfter_) return QX_E_FAIL;
  retryAfter_->AddRef();
  *value = retryAfter_.Get();
  return QX_S_OK;
}

ComPtr<ReplyMap> ReplyMap::Create(const char* place) {
  ComPtr<ReplyMap> map = ComPtr<ReplyMap>::Adopt(new ReplyMap());
  // A std::string must not be built from a null pointer, so null becomes empty text.
  map->place_ = place ? place : "";
  return map;
}

// The text points into place_ and carries no reference, so it is good only while the caller keeps
// the map alive.
HRESULT QXCALL ReplyMap::GetText(const char* name, const char** text) {
  if (!text) return QX_E_POINTER;
  *text = nullptr;
  if (!Same(name, "place")) return QX_E_FAIL;
  *text = place_.c_str();
  return QX_S_OK;
}

ComPtr<SilentWatch> SilentWatch::Create() {
  return ComPtr<SilentWatch>::Adopt(new SilentWatch());
}

ComPtr<SimContext> SimContext::Create(Fleet* fleet, uint32_t host) {
  return ComPtr<SimContext>::Adopt(new SimContext(fleet, host));
}

HRESULT QXCALL SimContext::CreateObject(const QXGUID& clsid, void** object) {
  if (!object) return QX_E_POINTER;
  *object = nullptr;
  IUnknown* made = nullptr;
  if (clsid == CLSID_QXValues) {
    // The class id alone fixes which interface the caller reads from the untyped pointer, hence
    // the cast through that interface. The object belongs to the fleet, not to this host.
    made = static_cast<IQXValues*>(fleet_->SharedHeaders());
  } else if (clsid == CLSID_QXByteBuffer) {
    made = static_cast<IQXByteBuffer*>(fleet_->SharedScratch());
  } else {
    return QX_E_CLASSNOTAVAILABLE;
  }
  made->AddRef();
  *object = made;
  return QX_S_OK;
}

uint32_t QXCALL SimContext::ScheduleAfter(IQXCallback* callback, uint32_t delayMs) {
  return fleet_->Clock().ScheduleAfter(callback, delayMs);
}

HRESULT QXCALL SimContext::Cancel(uint32_t handle) {
  fleet_->Clock().Cancel(handle);
  // The clock reports nothing back, so an unknown or finished handle succeeds too.
  return QX_S_OK;
}

HRESULT QXCALL SimContext::CreateWatch(IQXPropertyWatch** watch) {
  if (!watch) return QX_E_POINTER;
  ComPtr<SilentWatch> made = SilentWatch::Create();
  *watch = made.Detach();
  return QX_S_OK;
}

HRESULT QXCALL SimContext::GetIntegerByName(const char* name, uint32_t* value) {
  return fleet_->Setting(name, value) ? QX_S_OK : QX_E_FAIL;
}

HRESULT QXCALL SimContext::GetStringByName(const char* name, IQXByteBuffer** value) {
  if (!value) return QX_E_POINTER;
  *value = nullptr;
  if (!Same(name, "config.CloudManager.ServerMediaURL")) return QX_E_FAIL;
  IQXByteBuffer* url = fleet_->ServerURL();
  url->AddRef();
  *value = url;
  return QX_S_OK;
}

// Fixed ids for the two known names; 0 stands for a name that is not known.
uint32_t QXCALL SimContext::GetIdByName(const char* name) {
  if (Same(name, "config.CloudManager.ServerMediaURL")) return 1;
  if (Same(name, "config.CloudManager")) return 2;
  return 0;
}

}  // namespace fleet
