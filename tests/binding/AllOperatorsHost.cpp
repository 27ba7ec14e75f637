// A host executable that exports all four allocation operators: every
// allocation of the plug-in is one of the host's blocks, and blocks cross
// freely between the two.
#include <gtest/gtest.h>

#include <string>

#include "CountingOperators.h"

// Replaces this executable's global operators with the counting ones, then has one test create,
// query and release a plug-in object. The fixture obtains the factory and starts capturing stderr;
// the test compares the shared counters from before creation with those after the last release.
// Teardown then checks that nothing was written and that no block was freed by an operator of the
// other kind.
COUNTING_SINGLE_OPERATORS
COUNTING_ARRAY_OPERATORS

namespace {

class BindingAllOperators : public ::testing::Test {
 protected:
  void SetUp() override {
    factory_ = plugin_library::Factory();
    ASSERT_NE(factory_, nullptr);
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no binding message expected";
    EXPECT_EQ(counting::single.mismatches.load(), 0);
    EXPECT_EQ(counting::array.mismatches.load(), 0);
  }
  QVBCreateInstanceFn factory_ = nullptr;
};

TEST_F(BindingAllOperators, PluginObjectIsAHostBlockAndReturnsToTheHost) {
  long news = counting::single.news;
  // Taken before creation and summed over both kinds, so blocks the plug-in already holds do not
  // count as a leak.
  long live = counting::single.live + counting::array.live;

  IUnknown* object = nullptr;
  ASSERT_EQ(factory_(&object), QX_S_OK);
  ASSERT_NE(object, nullptr);
  EXPECT_GT(counting::single.news.load(), news) << "the object came from another allocator";

  ComPtr<IQXPlugin> plugin;
  ASSERT_EQ(ComPtr<IUnknown>::Share(object).Query(plugin), QX_S_OK);
  int32_t loadMultiple = 1;
  const char *description = nullptr, *legal = nullptr, *info = nullptr;
  uint32_t version = 0;
  EXPECT_EQ(plugin->DescribePlugin(&loadMultiple, &description, &legal, &info, &version), QX_S_OK);
  // The queried interface and the factory's own reference must both go before live is compared.
  plugin.Reset();
  object->Release();

  EXPECT_EQ(counting::single.live + counting::array.live, live)
      << "plug-in blocks not returned through the host's operators";
}

}  // namespace
