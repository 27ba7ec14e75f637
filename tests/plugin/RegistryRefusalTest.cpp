// A registry that can neither find nor create "DBLibraries": attach ends
// with E_FAIL and, with a debug level, says why. The development host's
// registry always creates it, so a forwarding registry refuses that one
// name; every other service is the host's own.
#include <gtest/gtest.h>

#include <cstring>

#include "PluginFixture.h"
#include "devhost/stubs/HostServices.h"

namespace plugintest {
namespace {

class RefusingRegistry final : public devhost::ComObject<devhost::PropertyRegistryStub> {
 public:
  explicit RefusingRegistry(IUnknown* context) : ComObject("RefusingRegistry"), context_(context) {
    QXQuery(context, real_);
  }

  // The context face: this registry, and the host's services for the rest.
  HRESULT QXCALL QueryInterface(const QXGUID& iid, void** out) override {
    if (iid == IQXPropertyRegistry::iid || iid == IUnknown::iid) {
      return ComObject::QueryInterface(iid, out);
    }
    return context_->QueryInterface(iid, out);
  }

  HRESULT QXCALL CreateWatch(IQXPropertyWatch** watch) override {
    return real_->CreateWatch(watch);
  }
  uint32_t QXCALL AddComposite(const char* name) override {
    return Refused(name) ? 0 : real_->AddComposite(name);
  }
  HRESULT QXCALL GetIntegerByName(const char* name, uint32_t* value) override {
    return real_->GetIntegerByName(name, value);
  }
  HRESULT QXCALL GetStringByName(const char* name, IQXByteBuffer** value) override {
    return real_->GetStringByName(name, value);
  }
  HRESULT QXCALL GetNameById(uint32_t id, IQXByteBuffer** name) override {
    return real_->GetNameById(id, name);
  }
  uint32_t QXCALL GetIdByName(const char* name) override {
    return Refused(name) ? 0 : real_->GetIdByName(name);
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IQXPropertyRegistry::iid || iid == IUnknown::iid) {
      return static_cast<IQXPropertyRegistry*>(this);
    }
    return nullptr;
  }

 private:
  static bool Refused(const char* name) { return name && std::strcmp(name, "DBLibraries") == 0; }
  IUnknown* context_;
  ComPtr<IQXPropertyRegistry> real_;
};

class RegistryRefusalTest : public PluginTest {};

TEST_F(RegistryRefusalTest, NoDBLibrariesEndsAttachWithEFail) {
  const char kLine[] = "wherewit: Failed to create registry entry for watching DB change event\n";
  struct Case {
    uint32_t debugLevel;
    std::string wantedOutput;
  };
  const Case cases[] = {{0, ""}, {1, kLine}};
  for (const Case& c : cases) {
    SCOPED_TRACE("debug level " + std::to_string(c.debugLevel));
    Registry().SetInteger("config.Wherewit.DebugLevel", c.debugLevel);
    ComPtr<RefusingRegistry> context =
        ComPtr<RefusingRegistry>::Adopt(devhost::NewObject<RefusingRegistry>(Context()));
    NewPlugin();
    ::testing::internal::CaptureStdout();
    const HRESULT hr = plugin_->AttachContext(static_cast<IQXPropertyRegistry*>(context.Get()));
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(hr, QX_E_FAIL);
    EXPECT_EQ(output, c.wantedOutput);
    EXPECT_EQ(plugin_->Watch().LibrariesId(), 0u);
    EXPECT_EQ(plugin_->Requestor(), nullptr) << "no step after the watch ran";
    plugin_.Reset();
  }
}

}  // namespace
}  // namespace plugintest
