// Debug levels read from the property registry, and the two line formats.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "core/Diagnostics.h"
#include "host/Host.h"
#include "platform/TickCount.h"

namespace {

// A byte buffer that counts its references.
struct Buffer final : IQXByteBuffer {
  std::string bytes;
  int refs = 1;
  explicit Buffer(std::string text) : bytes(std::move(text)) {}
  HRESULT QXCALL QueryInterface(const QXGUID&, void** out) override {
    *out = nullptr;
    return QX_E_NOINTERFACE;
  }
  ULONG QXCALL AddRef() override { return ++refs; }
  ULONG QXCALL Release() override { return --refs; }
  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL SetBytes(const void*, uint32_t) override { return QX_E_NOTIMPL; }
  HRESULT QXCALL SetSize(uint32_t) override { return QX_E_NOTIMPL; }
  uint32_t QXCALL GetSize() override { return static_cast<uint32_t>(bytes.size()); }
  char* QXCALL GetBytes() override { return &bytes[0]; }
};

// Properties holding either an integer or a text.
struct Registry : IQXPropertyRegistry {
  std::map<std::string, uint32_t> integers;
  std::map<std::string, Buffer*> texts;

  ~Registry() {
    for (auto& [name, buffer] : texts) {
      EXPECT_EQ(buffer->refs, 1) << "buffer of " << name << " not released";
      delete buffer;
    }
  }
  void SetText(const std::string& name, const std::string& text) { texts[name] = new Buffer(text); }

  HRESULT QXCALL QueryInterface(const QXGUID&, void** out) override {
    *out = nullptr;
    return QX_E_NOINTERFACE;
  }
  ULONG QXCALL AddRef() override { return 1; }
  ULONG QXCALL Release() override { return 1; }
  HRESULT QXCALL CreateWatch(IQXPropertyWatch**) override { return QX_E_NOTIMPL; }
  uint32_t QXCALL AddComposite(const char*) override { return 0; }
  HRESULT QXCALL GetIntegerByName(const char* name, uint32_t* value) override {
    auto it = integers.find(name);
    if (it == integers.end()) return QX_E_FAIL;
    *value = it->second;
    return QX_S_OK;
  }
  HRESULT QXCALL GetStringByName(const char* name, IQXByteBuffer** value) override {
    auto it = texts.find(name);
    *value = nullptr;
    if (it == texts.end()) return QX_E_FAIL;
    it->second->AddRef();
    *value = it->second;
    return QX_S_OK;
  }
  HRESULT QXCALL GetNameById(uint32_t, IQXByteBuffer**) override { return QX_E_NOTIMPL; }
  uint32_t QXCALL GetIdByName(const char*) override { return 0; }
#define RESERVED(n)                       \
  HRESULT QXCALL Reserved##n() override { \
    return QX_E_NOTIMPL;                  \
  }
  RESERVED(5)
  RESERVED(7)
  RESERVED(8) RESERVED(9) RESERVED(10) RESERVED(12) RESERVED(13) RESERVED(14) RESERVED(15)
      RESERVED(16) RESERVED(17) RESERVED(18) RESERVED(19) RESERVED(20) RESERVED(21) RESERVED(22)
          RESERVED(23) RESERVED(24) RESERVED(25) RESERVED(26)
#undef RESERVED
};

const char kGlobal[] = "config.DebugLevel";
const char kPlugin[] = "config.Wherewit.DebugLevel";

TEST(DebugLevel, Sources) {
  struct Property {
    const char* name;
    bool isText;
    uint32_t integer;
    const char* text;
  };
  struct Case {
    const char* name;
    std::vector<Property> properties;
    uint32_t wantPlugin;     // config.DebugLevel, then config.Wherewit.DebugLevel
    uint32_t wantRequestor;  // config.DebugLevel only
  } cases[] = {
      {"no properties", {}, 0, 0},
      {"text 0x1", {{kGlobal, true, 0, "0x1"}}, 1, 1},
      {"plug-in integer 0 overrides",
       {{kGlobal, false, 1, nullptr}, {kPlugin, false, 0, nullptr}},
       0,
       1},
      {"text on keeps the integer", {{kGlobal, false, 1, nullptr}, {kPlugin, true, 0, "on"}}, 1, 1},
      {"text on alone", {{kPlugin, true, 0, "on"}}, 0, 0},
      {"text is hexadecimal", {{kPlugin, true, 0, "10"}}, 16, 0},
      {"leading blanks", {{kGlobal, true, 0, "  ff"}}, 255, 255},
      {"empty text", {{kGlobal, false, 3, nullptr}, {kPlugin, true, 0, ""}}, 3, 3},
  };
  for (const Case& c : cases) {
    Registry registry;
    for (const Property& p : c.properties) {
      if (p.isText) {
        registry.SetText(p.name, p.text);
      } else {
        registry.integers[p.name] = p.integer;
      }
    }
    uint32_t plugin = 0;
    ReadDebugLevel(&registry, kGlobal, &plugin);
    ReadDebugLevel(&registry, kPlugin, &plugin);
    uint32_t requestor = 0;
    ReadDebugLevel(&registry, kGlobal, &requestor);
    EXPECT_EQ(plugin, c.wantPlugin) << c.name;
    EXPECT_EQ(requestor, c.wantRequestor) << c.name;
  }
}

TEST(DiagnosticLines, PluginPrefix) {
  testing::internal::CaptureStdout();
  LogPluginLine(1, "Failed to create registry entry for watching DB change event\n");
  LogPluginLine(0, "silent %d\n", 1);
  LogPluginLine(0x80000000u, "value %s %d\n", "x", 7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "wherewit: Failed to create registry entry for watching DB change event\n"
            "wherewit: value x 7\n");
}

TEST(DiagnosticLines, RequestorPrefixCarriesTheTickCount) {
  uint32_t before = PlatformTickCount();
  testing::internal::CaptureStdout();
  LogRequestorLine(16, "Sending Place Resolve request for asset %lld at %lf, %lf\n", -5LL, 1.5,
                   2.25);
  LogRequestorLine(0, "silent\n");
  std::string out = testing::internal::GetCapturedStdout();
  uint32_t after = PlatformTickCount();

  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(out, m,
                       std::regex("wherewit:([0-9]+) Sending Place Resolve request for asset -5 at "
                                  "1\\.500000, 2\\.250000\n")))
      << out;
  unsigned long tick = std::stoul(m[1].str());
  EXPECT_LE(tick - before, after - before)
      << "tick " << tick << " outside [" << before << ", " << after << "]";
}

}  // namespace
