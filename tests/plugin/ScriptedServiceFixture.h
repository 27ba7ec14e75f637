// A plug-in test whose place requests go to the development host's scripted
// "http" file system, signed with keys of the test's own: the host names
// them, so a test that ran before in the same process (whose settings file
// is gone) never decides what this one signs with.
#pragma once

#include <memory>
#include <string>

#include "PluginFixture.h"
#include "devhost/scripted/ScriptedFileSystem.h"
#include "testkit/SigningSettingsFile.h"

namespace plugintest {

class ScriptedServiceFixture : public PluginTest {
 protected:
  void ConfigureHost(devhost::HostConfig& config) override {
    PluginTest::ConfigureHost(config);
    config.settingsPath = settings_.Path();
  }
  void TearDown() override {
    PluginTest::TearDown();
    fs_.reset();
  }

  // A JSON reply with its content type.
  static devhost::ScriptedReply Json(const std::string& body) {
    devhost::ScriptedReply reply;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = body;
    return reply;
  }

  testkit::SigningSettingsFile settings_{"ScriptedServiceKey-0123456789abcdefghijklmnopqrstu",
                                         "Sc-123"};
  std::shared_ptr<devhost::ScriptedFileSystem> fs_;
};

}  // namespace plugintest
