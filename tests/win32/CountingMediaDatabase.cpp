/*
 * Puts a counter in front of a media database: the function at the end builds the real object on
 * the store and wraps it, and the wrapper hands each of its overridden calls on unchanged, Close
 * after raising the count.
 */
#include "tests/win32/CountingMediaDatabase.h"

#include <utility>

#include "devhost/ComObject.h"
#include "devhost/mediadb/MediaObjects.h"
#include "devhost/stubs/MediaDatabase.h"

namespace win32host {

namespace {

class CountingMediaDatabase final : public devhost::ComObject<devhost::MediaDatabaseStub> {
 public:
  CountingMediaDatabase(ComPtr<IQXMediaDatabase> inner, int* closes)
      : ComObject("win32.CountingMediaDatabase"), inner_(std::move(inner)), closes_(closes) {}

  HRESULT QXCALL Initialize(IUnknown* context) override { return inner_->Initialize(context); }
  HRESULT QXCALL Close() override {
    // Counted before the call goes on, so a Close that fails counts too.
    ++*closes_;
    return inner_->Close();
  }
  HRESULT QXCALL OpenLibrary(int64_t id, IQXMediaLibrary** library) override {
    return inner_->OpenLibrary(id, library);
  }
  HRESULT QXCALL GetLibraries(IQXMediaLibraryList** list) override {
    return inner_->GetLibraries(list);
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    return iid == IUnknown::iid ? static_cast<IQXMediaDatabase*>(this) : nullptr;
  }

 private:
  ComPtr<IQXMediaDatabase> inner_;
  // Borrowed: the int must outlive the last Close on this object.
  int* closes_;
};

}  // namespace

IQXMediaDatabase* NewCountingMediaDatabase(std::shared_ptr<devhost::mediadb::MediaStore> store,
                                           int* closes) {
  ComPtr<IQXMediaDatabase> inner =
      ComPtr<IQXMediaDatabase>::Adopt(devhost::mediadb::NewMediaDatabase(std::move(store)));
  // Without an inner object there is nothing to forward to; *closes stays untouched.
  if (!inner) return nullptr;
  return devhost::NewObject<CountingMediaDatabase>(std::move(inner), closes);
}

}  // namespace win32host
