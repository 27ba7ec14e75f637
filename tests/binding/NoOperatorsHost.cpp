// A host executable that exports no allocation operators: the plug-in finds
// nothing to bind to, fails cleanly and says so on every attempt.
#include <gtest/gtest.h>

#include <string>

#include "PluginLibrary.h"

namespace {

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(BindingNoOperators, CreateInstanceFailsWithOneMessagePerAttempt) {
  QVBCreateInstanceFn factory = plugin_library::Factory();
  ASSERT_NE(factory, nullptr);
  testing::internal::CaptureStderr();
  HRESULT results[3];
  IUnknown* outs[3];
  for (int i = 0; i < 3; ++i) {
    outs[i] = reinterpret_cast<IUnknown*>(&results);  // must be overwritten with null
    results[i] = factory(&outs[i]);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), Repeat("operator new: failed to bind\n", 3));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(results[i], QX_E_OUTOFMEMORY) << "attempt " << i;
    EXPECT_EQ(outs[i], nullptr) << "attempt " << i;
  }
}

}  // namespace
