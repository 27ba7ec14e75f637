// Debug levels read from the property registry, and the two line formats.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "devhost/ByteBuffer.h"
#include "devhost/ComObject.h"
#include "devhost/stubs/HostServices.h"
#include "devhost/testing/DecimalCommaLocale.h"
#include "devhost/testing/DevHostFixture.h"
#include "host/Host.h"
#include "log/DebugLevel.h"
#include "log/LogLines.h"
#include "log/LogSafeText.h"
#include "platform/TickCount.h"

namespace {

const char kGlobal[] = "config.DebugLevel";
const char kPlugin[] = "config.Wherewit.DebugLevel";

// The development host's registry; its teardown fails the test when a
// string buffer handed out by the registry was never released.
class DebugLevel : public devhost::testing::DevHostFixture {};

TEST_F(DebugLevel, Sources) {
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
      {"general text is hexadecimal", {{kGlobal, true, 0, "10"}}, 16, 16},
      {"leading blanks", {{kGlobal, true, 0, "  ff"}}, 255, 255},
      {"too large reads as the largest",
       {{kGlobal, true, 0, "123456789abcdef0123"}},
       0xFFFFFFFFu,
       0xFFFFFFFFu},
      {"no digit keeps the integer",
       {{kGlobal, false, 2, nullptr}, {kPlugin, true, 0, "x1"}},
       2,
       2},
      {"empty text", {{kGlobal, false, 3, nullptr}, {kPlugin, true, 0, ""}}, 3, 3},
  };
  ComPtr<IQXPropertyRegistry> registry;
  ASSERT_EQ(QXQuery(Context(), registry), QX_S_OK);
  for (const Case& c : cases) {
    for (const char* name : {kGlobal, kPlugin}) Registry().Delete(name);
    for (const Property& p : c.properties) {
      uint32_t id = p.isText ? Registry().SetString(p.name, p.text)
                             : Registry().SetInteger(p.name, p.integer);
      ASSERT_NE(id, 0u) << c.name;
    }
    uint32_t plugin = 0;
    ReadDebugLevel(registry.Get(), kGlobal, &plugin);
    ReadDebugLevel(registry.Get(), kPlugin, &plugin);
    uint32_t requestor = 0;
    ReadDebugLevel(registry.Get(), kGlobal, &requestor);
    EXPECT_EQ(plugin, c.wantPlugin) << c.name;
    EXPECT_EQ(requestor, c.wantRequestor) << c.name;
  }
}

// A registry whose every property is a text; GetStringByName answers with
// the code the test gives (a success other than S_OK among them).
class TextRegistry final : public devhost::ComObject<devhost::PropertyRegistryStub> {
 public:
  TextRegistry(const char* text, HRESULT stringResult)
      : ComObject("TextRegistry"), text_(text), result_(stringResult) {}
  HRESULT QXCALL CreateWatch(IQXPropertyWatch**) override { return QX_E_NOTIMPL; }
  uint32_t QXCALL AddComposite(const char*) override { return 0; }
  HRESULT QXCALL GetIntegerByName(const char*, uint32_t*) override { return QX_E_FAIL; }
  HRESULT QXCALL GetStringByName(const char*, IQXByteBuffer** value) override {
    ComPtr<devhost::ByteBuffer> buffer = devhost::ByteBuffer::Create(text_, std::strlen(text_) + 1);
    *value = buffer.Detach();
    return result_;
  }
  HRESULT QXCALL GetNameById(uint32_t, IQXByteBuffer**) override { return QX_E_NOTIMPL; }
  uint32_t QXCALL GetIdByName(const char*) override { return 0; }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid || iid == IQXPropertyRegistry::iid) {
      return static_cast<IQXPropertyRegistry*>(this);
    }
    return nullptr;
  }

 private:
  const char* text_;
  HRESULT result_;
};

TEST_F(DebugLevel, TextCountsOnlyWhenTheRegistryAnswersSOk) {
  struct Case {
    HRESULT result;
    uint32_t wanted;  // the level starts at 5
  };
  const Case cases[] = {{QX_S_OK, 0x1f}, {QX_S_FALSE, 5}, {static_cast<HRESULT>(2), 5}};
  for (const Case& c : cases) {
    ComPtr<TextRegistry> registry =
        ComPtr<TextRegistry>::Adopt(devhost::NewObject<TextRegistry>("1f", c.result));
    uint32_t level = 5;
    ReadDebugLevel(registry.Get(), kGlobal, &level);
    EXPECT_EQ(level, c.wanted) << "GetStringByName result " << c.result;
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

// The numbers of a line do not follow the process locale: a host that
// runs under de_DE still gets "1.500000".
TEST(DiagnosticLines, NumbersIgnoreTheProcessLocale) {
  devhost::testing::DecimalCommaLocale german;
  REQUIRE_DECIMAL_COMMA_LOCALE(german);
  testing::internal::CaptureStdout();
  LogRequestorLine(16, "Enquing Place Resolve request (lat=%lf long=%lf)\n", 47.5, -122.25);
  LogPluginLine(1, "%.2f|%8.3e|%d\n", 0.5, 1234.25, 1234567);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(out, std::regex("wherewit:[0-9]+ Enquing Place Resolve request "
                                               "\\(lat=47\\.500000 long=-122\\.250000\\)\n"
                                               "wherewit: 0\\.50\\|1\\.234e\\+03\\|1234567\n")))
      << out;
}

}  // namespace

namespace {

// Outside text in a log line: every byte that could move the cursor, end
// the line or drive the terminal is written as an escape; printable ASCII
// and well-formed UTF-8 (other than the C1 controls) stay as they are.
TEST(LogSafeText, EscapesControlBytesAndKeepsPrintableText) {
  struct Case {
    const char* text;
    const char* wanted;
  } cases[] = {
      {"", ""},
      {"Paris", "Paris"},
      {"Paris\n summary done=9", "Paris\\n summary done=9"},
      {"a\r\tb", "a\\r\\tb"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {"C:\\Program Files\\x1b", "C:\\Program Files\\x1b"},  // a backslash is printable
      {"Z\xc3\xbcrich, \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x97\xbc",
       "Z\xc3\xbcrich, \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x97\xbc"},
      {"\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"},  // C1 CSI written in UTF-8
      {"\x9b"
       "2J",
       "\\x9b2J"},                                   // C1 CSI as a raw byte
      {"\xff\xc3", "\\xff\\xc3"},                    // not UTF-8; a sequence cut short
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},           // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
  };
  for (const Case& c : cases) {
    const LogSafeText shown(c.text);
    EXPECT_STREQ(shown.Text(), c.wanted) << "text: " << testing::PrintToString(std::string(c.text));
  }
  EXPECT_STREQ(LogSafeText(nullptr).Text(), "");
}

}  // namespace
