// GoogleTest fixture for tests that run against the development host.
//
//   class MyTest : public devhost::testing::DevHostFixture {};
//   TEST_F(MyTest, Something) {
//     Registry().SetInteger("config.DebugLevel", 1);
//     ASSERT_EQ(LoadPlugin(), QX_S_OK);  // libwherewit.so, attached
//     Loop().AdvanceBy(10);             // manual clock
//     ...
//   }
//
// SetUp makes a HostContext on a manual clock (ConfigureHost may change the
// configuration first). TearDown shuts the plug-in and the host down and
// fails the test when a plug-in block or a host object made during the test
// is still alive. Release what the test holds before TearDown runs: locals
// are gone by then; a derived fixture resets its own ComPtr members in its
// TearDown before calling DevHostFixture::TearDown().
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devhost/ComObject.h"
#include "devhost/HostContext.h"
#include "devhost/PluginLoader.h"

namespace devhost::testing {

class DevHostFixture : public ::testing::Test {
 protected:
  // Called before the host is made.
  virtual void ConfigureHost(HostConfig& config) { (void)config; }

  void SetUp() override {
    ComBase::FlushQuarantine();
    objectsBefore_ = LiveObjects::Snapshot();
    blocksBefore_ = alloc::PluginStats();
    HostConfig config;
    config.clock = ClockKind::kManual;
    config.captureLog = true;
    ConfigureHost(config);
    host_ = HostContext::Create(config);
    ASSERT_TRUE(host_) << "HostContext::Create failed";
  }

  void TearDown() override {
    if (loader_) {
      LeakReport report = loader_->Shutdown();
      if (checkLeaks_) {
        EXPECT_TRUE(report.Clean()) << report.Text();
      }
      loader_.reset();
    }
    if (host_) {
      host_->Shutdown();
      host_.Reset();
    }
    ComBase::FlushQuarantine();
    if (!checkLeaks_) return;
    auto left = LiveObjects::Difference(objectsBefore_, LiveObjects::Snapshot());
    for (const auto& [name, count] : left) {
      ADD_FAILURE() << "host objects of class " << name << " still alive after the test: " << count;
    }
    alloc::Stats after = alloc::PluginStats();
    EXPECT_EQ(after.liveBlocks, blocksBefore_.liveBlocks)
        << "plug-in heap blocks still alive after the test ("
        << (after.liveBytes - blocksBefore_.liveBytes) << " bytes)";
  }

  HostContext& Host() { return *host_; }
  IUnknown* Context() { return host_->Unknown(); }
  EventLoop& Loop() { return host_->Loop(); }
  PropertyRegistry& Registry() { return host_->Registry(); }
  ObjectFactory& Factory() { return host_->Factory(); }
  CloudErrorSink& Errors() { return host_->Errors(); }
  Logger& Log() { return host_->Log(); }
  Scheduler& Schedule() { return host_->Schedule(); }

  // Loads a plug-in (default: the built libwherewit.so) and, when attach is
  // set, describes and attaches it. Returns the first failing HRESULT.
  HRESULT LoadPlugin(const std::string& path = DefaultPluginPath(), bool attach = true) {
    loader_ = std::make_unique<PluginLoader>(*host_.Get());
    std::string error;
    HRESULT hr = loader_->Load(path, &error);
    if (QX_FAILED(hr)) {
      ADD_FAILURE() << "loading " << path << " failed: " << error;
      return hr;
    }
    if (!attach) return hr;
    PluginDescription description;
    hr = loader_->Describe(&description);
    if (QX_FAILED(hr)) return hr;
    return loader_->Attach();
  }
  PluginLoader* Loader() { return loader_.get(); }
  IUnknown* Plugin() { return loader_ ? loader_->Plugin() : nullptr; }

  // Shuts the plug-in down now and returns the leak report (TearDown then
  // skips its own plug-in check).
  LeakReport UnloadPlugin() {
    LeakReport report;
    if (loader_) {
      report = loader_->Shutdown();
      loader_.reset();
    }
    return report;
  }

  // For tests that provoke leaks on purpose.
  void ExpectNoLeaks(bool check) { checkLeaks_ = check; }

 private:
  ComPtr<HostContext> host_;
  std::unique_ptr<PluginLoader> loader_;
  std::map<std::string, long> objectsBefore_;
  alloc::Stats blocksBefore_;
  bool checkLeaks_ = true;
};

}  // namespace devhost::testing
