// The reply path: body bytes -> cJSON_Parse -> JsonObjectToValueMap (into
// the development host's value map, made through a factory as the protocol
// does) -> CompactJsonText of the root and of every member. Every member of
// a root object must arrive in the map under its name, and every compact
// text must be JSON that cJSON reads back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <cjson/cJSON.h>

#include "cloud/JsonValues.h"
#include "devhost/Values.h"

namespace {

// The smallest object factory: value maps only.
class MapFactory final : public IQXObjectFactory {
 public:
  HRESULT QXCALL QueryInterface(const QXGUID& iid, void** out) override {
    if (!out) return QX_E_POINTER;
    if (iid == IUnknown::iid || iid == IQXObjectFactory::iid) {
      *out = this;
      return QX_S_OK;
    }
    *out = nullptr;
    return QX_E_NOINTERFACE;
  }
  ULONG QXCALL AddRef() override { return 2; }
  ULONG QXCALL Release() override { return 1; }
  HRESULT QXCALL CreateObject(const QXGUID& clsid, void** object) override {
    if (!object) return QX_E_POINTER;
    *object = nullptr;
    if (!(clsid == CLSID_QXValueMap)) return QX_E_CLASSNOTAVAILABLE;
    ComPtr<devhost::ValueMap> map = devhost::ValueMap::Create();
    return map->QueryInterface(IQXValueMap::iid, object);
  }
};

// Infinite numbers (from "1e999") have no JSON form.
bool HasInfinity(const cJSON* item) {
  if (cJSON_IsNumber(item) && !std::isfinite(item->valuedouble)) return true;
  for (const cJSON* child = item->child; child; child = child->next) {
    if (HasInfinity(child)) return true;
  }
  return false;
}

void CheckCompact(const cJSON* item) {
  char* text = CompactJsonText(item);
  if (!text) abort();  // memory does not run out here
  for (const char* p = text; *p; ++p) {
    if (static_cast<unsigned char>(*p) < 0x20) abort();  // control bytes are escaped
  }
  if (!HasInfinity(item)) {
    cJSON* back = cJSON_Parse(text);
    if (!back) abort();
    if (cJSON_IsString(item) && strcmp(back->valuestring, "") != 0 &&
        strlen(back->valuestring) > strlen(item->valuestring)) {
      abort();  // a string never grows in its compact form
    }
    cJSON_Delete(back);
  }
  delete[] text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char* body = static_cast<char*>(malloc(size + 1));
  memcpy(body, data, size);
  body[size] = '\0';
  cJSON* root = cJSON_Parse(body);
  free(body);
  if (!root) return 0;

  MapFactory factory;
  IQXValueMap* map = nullptr;
  const HRESULT hr = JsonObjectToValueMap(0, root, &map, &factory);
  if (hr != QX_S_OK || !map) abort();
  ComPtr<IQXValueMap> owned = ComPtr<IQXValueMap>::Adopt(map);
  ComPtr<devhost::ValueMap> values = devhost::ValueMap::From(map);
  if (!values) abort();
  if (cJSON_IsObject(root)) {
    for (const cJSON* member = root->child; member; member = member->next) {
      if (!member->string) abort();
      if (!values->Find(member->string)) abort();
    }
  } else if (values->Size() != 0) {
    abort();  // only an object has named members
  }

  CheckCompact(root);
  for (const cJSON* member = root->child; member; member = member->next) CheckCompact(member);
  cJSON_Delete(root);
  return 0;
}
