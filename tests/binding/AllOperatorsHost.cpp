// A host executable that exports all four allocation operators: every
// allocation of the plug-in is one of the host's blocks, and blocks cross
// freely between the two.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>

#include "CountingOperators.h"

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
  plugin.Reset();
  object->Release();

  EXPECT_EQ(counting::single.live + counting::array.live, live)
      << "plug-in blocks not returned through the host's operators";
}

#if !defined(WHEREWIT_CJSON_PRIVATE)
// The process's cJSON allocates through the hooks the plug-in installed at
// load time, so its calls show the plug-in's array operators at work.
TEST_F(BindingAllOperators, JsonNodesComeFromTheHostArrayOperator) {
  long news = counting::array.news;
  long live = counting::array.live;
  cJSON* tree = cJSON_Parse("{\"place\":\"Lyon\",\"ids\":[1,2,3]}");
  ASSERT_NE(tree, nullptr);
  EXPECT_GT(counting::array.news.load(), news);
  cJSON_Delete(tree);
  EXPECT_EQ(counting::array.live.load(), live);
}

TEST_F(BindingAllOperators, BlocksCrossBothWays) {
  long live = counting::array.live;
  // Plug-in allocation, host deallocation.
  char* fromPlugin = static_cast<char*>(cJSON_malloc(32));
  ASSERT_NE(fromPlugin, nullptr);
  EXPECT_EQ(counting::array.live.load(), live + 1);
  delete[] fromPlugin;
  EXPECT_EQ(counting::array.live.load(), live);

  // Host allocation, plug-in deallocation.
  long deletes = counting::array.deletes;
  char* fromHost = new char[32];
  cJSON_free(fromHost);
  EXPECT_EQ(counting::array.deletes.load(), deletes + 1);
}

TEST_F(BindingAllOperators, NullDeallocationIsForwarded) {
  long nulls = counting::array.nullDeletes;
  cJSON_free(nullptr);
  EXPECT_EQ(counting::array.nullDeletes.load(), nulls + 1);
}
#endif

}  // namespace
