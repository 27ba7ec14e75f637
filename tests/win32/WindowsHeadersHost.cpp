// A host source file that includes <windows.h> before host/, as a Windows
// host does: host/ then takes the platform's HRESULT, ULONG, GUID and
// IUnknown. It loads the DLL, makes the plug-in object and talks to it
// through the platform's IUnknown. Its four operators are the MinGW
// runtime's, exported under their MSVC names by headers-host.def.
//
//   wherewit-win32-headers.exe PATH\wherewit.dll
#include <windows.h>

#include <cstdio>
#include <type_traits>

#include "host/Host.h"

static_assert(std::is_same<QXGUID, GUID>::value, "QXGUID is the platform's GUID");
static_assert(std::is_base_of<::IUnknown, IQXPlugin>::value, "IQXPlugin derives from IUnknown");
static_assert(std::is_same<HRESULT, LONG>::value, "HRESULT is the platform's");
static_assert(std::is_same<ULONG, unsigned long>::value, "ULONG is the platform's");

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "windows headers host: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wherewit-win32-headers PATH\\wherewit.dll\n");
    return 2;
  }
  Check(QXIsEqualGUID(QXIidOf<IUnknown>(), IID_IUnknown), "QXIID_IUnknown is not IID_IUnknown");

  HMODULE module = LoadLibraryA(argv[1]);
  if (!module) {
    std::fprintf(stderr, "windows headers host: LoadLibrary failed (%lu)\n", GetLastError());
    return 1;
  }
  using Create = HRESULT(QXCALL*)(IUnknown**);
  Create create = reinterpret_cast<Create>(
      reinterpret_cast<void*>(GetProcAddress(module, "QVBCreateInstance")));
  Check(create != nullptr, "no QVBCreateInstance");
  if (create) {
    IUnknown* raw = nullptr;
    const HRESULT hr = create(&raw);
    Check(hr == QX_S_OK && raw, "QVBCreateInstance failed (are the four operators exported?)");
    ComPtr<IUnknown> object = ComPtr<IUnknown>::Adopt(raw);
    ComPtr<IQXPlugin> plugin = object.TryQuery<IQXPlugin>();
    Check(static_cast<bool>(plugin), "no IQXPlugin");
    if (plugin) {
      int32_t loadMultiple = 1;
      uint32_t version = 0;
      Check(plugin->DescribePlugin(&loadMultiple, nullptr, nullptr, nullptr, &version) == S_OK,
            "DescribePlugin failed");
      Check(loadMultiple == 0 && version == 0x40001132u, "DescribePlugin: unexpected values");
    }
    // The platform's own IID_IUnknown gives the object's one identity.
    void* identity = nullptr;
    Check(object->QueryInterface(IID_IUnknown, &identity) == S_OK && identity == raw,
          "IID_IUnknown does not give the primary face");
    if (identity) static_cast<IUnknown*>(identity)->Release();
    Check(static_cast<bool>(object.TryQuery<IQXCallback>()), "no IQXCallback");
    void* watch = nullptr;
    Check(object->QueryInterface(IQXPropWatchResponse::iid, &watch) == E_NOINTERFACE && !watch,
          "IQXPropWatchResponse answered");
    plugin.Reset();
    Check(object.Get()->AddRef() == 2 && object.Get()->Release() == 1, "counts");
    object.Reset();
  }
  FreeLibrary(module);
  if (failures == 0) std::printf("windows headers host: ok\n");
  return failures == 0 ? 0 : 1;
}
