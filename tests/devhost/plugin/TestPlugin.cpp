// A tiny plug-in for the loader tests. At AttachContext it reads the string
// property "test.Mode" and misbehaves accordingly:
//   clean           allocates and frees; schedules a callback of its own
//   leak-block      keeps a heap block it never frees
//   leak-object     keeps a host value list it never releases
//   double-release  releases a host buffer twice
//   pending         schedules a callback (holding the plug-in) far in the future
//   alloc-probe     allocates twice; for each null result it adds the composite
//                   property "test.Null.<n>"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/Host.h"

namespace {

// What the leak modes keep stays reachable from here, so that the process's
// own leak checker does not report the leaks the tests provoke on purpose.
struct Kept {
  void* block;
  Kept* next;
};
Kept* g_kept = nullptr;
void Keep(void* p) {
  // malloc, not new: the list itself is no plug-in allocation.
  auto* k = static_cast<Kept*>(std::malloc(sizeof(Kept)));
  if (!k) return;
  k->block = p;
  k->next = g_kept;
  g_kept = k;
}

class Callback final : public IQXCallback {
 public:
  explicit Callback(IUnknown* owner) : owner_(owner) {
    if (owner_) owner_->AddRef();
  }
  HRESULT QXCALL QueryInterface(const QXGUID& iid, void** out) override {
    if (!out) return QX_E_POINTER;
    if (iid == IUnknown::iid || iid == IQXCallback::iid) {
      *out = static_cast<IQXCallback*>(this);
      AddRef();
      return QX_S_OK;
    }
    *out = nullptr;
    return QX_E_NOINTERFACE;
  }
  ULONG QXCALL AddRef() override { return ++count_; }
  ULONG QXCALL Release() override {
    ULONG n = --count_;
    if (n == 0) {
      if (owner_) owner_->Release();
      delete this;
    }
    return n;
  }
  HRESULT QXCALL Run() override { return QX_S_OK; }

 private:
  ULONG count_ = 0;
  IUnknown* owner_;
};

class TestPlugin final : public IQXPlugin {
 public:
  HRESULT QXCALL QueryInterface(const QXGUID& iid, void** out) override {
    if (!out) return QX_E_POINTER;
    if (iid == IUnknown::iid || iid == IQXPlugin::iid) {
      *out = static_cast<IQXPlugin*>(this);
      AddRef();
      return QX_S_OK;
    }
    *out = nullptr;
    return QX_E_NOINTERFACE;
  }
  ULONG QXCALL AddRef() override { return ++count_; }
  ULONG QXCALL Release() override {
    ULONG n = --count_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT QXCALL DescribePlugin(int32_t* loadMultiple, const char** description,
                                const char** legalNotice, const char** moreInfo,
                                uint32_t* version) override {
    *loadMultiple = 1;
    *description = "devhost test plug-in";
    *legalNotice = "none";
    *moreInfo = "about:blank";
    *version = 0x10000001;
    return QX_S_OK;
  }

  HRESULT QXCALL AttachContext(IUnknown* context) override {
    IQXPropertyRegistry* registry = nullptr;
    HRESULT hr =
        context->QueryInterface(IQXPropertyRegistry::iid, reinterpret_cast<void**>(&registry));
    if (QX_FAILED(hr)) return hr;
    IQXByteBuffer* mode = nullptr;
    hr = registry->GetStringByName("test.Mode", &mode);
    if (QX_FAILED(hr)) {
      registry->Release();
      return hr;
    }
    const char* m = mode->GetBytes();
    hr = QX_S_OK;
    if (std::strcmp(m, "clean") == 0) {
      char* scratch = new (std::nothrow) char[100];
      delete[] scratch;
      hr = Schedule(context, 5);
    } else if (std::strcmp(m, "leak-block") == 0) {
      Keep(new (std::nothrow) char[64]);
    } else if (std::strcmp(m, "leak-object") == 0) {
      IQXObjectFactory* factory = nullptr;
      hr = context->QueryInterface(IQXObjectFactory::iid, reinterpret_cast<void**>(&factory));
      if (QX_SUCCEEDED(hr)) {
        void* object = nullptr;
        hr = factory->CreateObject(CLSID_QXValues, &object);
        Keep(object);
        factory->Release();
      }
    } else if (std::strcmp(m, "double-release") == 0) {
      IQXByteBuffer* buffer = nullptr;
      registry->GetStringByName("test.Mode", &buffer);
      buffer->Release();
      buffer->Release();
    } else if (std::strcmp(m, "pending") == 0) {
      hr = Schedule(context, 1000000);
    } else if (std::strcmp(m, "alloc-probe") == 0) {
      for (int i = 1; i <= 2; ++i) {
        int* p = new (std::nothrow) int(i);
        if (!p) {
          char name[32];
          std::snprintf(name, sizeof name, "test.Null.%d", i);
          registry->AddComposite(name);
        }
        delete p;
      }
    }
    mode->Release();
    registry->Release();
    return hr;
  }

 private:
  ~TestPlugin() = default;
  HRESULT Schedule(IUnknown* context, uint32_t delay) {
    IQXCallbackScheduler* scheduler = nullptr;
    HRESULT hr =
        context->QueryInterface(IQXCallbackScheduler::iid, reinterpret_cast<void**>(&scheduler));
    if (QX_FAILED(hr)) return hr;
    Callback* callback = new (std::nothrow) Callback(this);
    if (!callback) {
      scheduler->Release();
      return QX_E_OUTOFMEMORY;
    }
    callback->AddRef();
    uint32_t handle = scheduler->ScheduleAfter(callback, delay);
    callback->Release();
    scheduler->Release();
    return handle ? QX_S_OK : QX_E_FAIL;
  }

  ULONG count_ = 0;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT QXCALL QVBCreateInstance(IUnknown** out) {
  TestPlugin* plugin = new (std::nothrow) TestPlugin;
  *out = plugin;
  if (!plugin) return QX_E_OUTOFMEMORY;
  plugin->AddRef();
  return QX_S_OK;
}
