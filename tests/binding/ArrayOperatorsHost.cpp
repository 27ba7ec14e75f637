// A host executable that exports only the array operators: each operator
// binds on its own, so JSON allocation works while object creation fails.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include "CountingOperators.h"

COUNTING_ARRAY_OPERATORS

namespace {

TEST(BindingArrayOperators, ArraysBindWhileSingleObjectsDoNot) {
  QVBCreateInstanceFn factory = plugin_library::Factory();
  ASSERT_NE(factory, nullptr);
  testing::internal::CaptureStderr();
  IUnknown* object = nullptr;
  EXPECT_EQ(factory(&object), QX_E_OUTOFMEMORY);
  EXPECT_EQ(object, nullptr);
#if !defined(WHEREWIT_CJSON_PRIVATE)
  long news = counting::array.news;
  cJSON* tree = cJSON_Parse("{\"a\":[true,null,\"x\"]}");
  EXPECT_NE(tree, nullptr);
  EXPECT_GT(counting::array.news.load(), news);
  cJSON_Delete(tree);
  EXPECT_EQ(counting::array.live.load(), 0);
  EXPECT_EQ(counting::array.mismatches.load(), 0);
#endif
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "operator new: failed to bind\n");
}

}  // namespace
