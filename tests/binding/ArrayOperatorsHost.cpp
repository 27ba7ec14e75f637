// A host executable that exports only the array operators: each operator
// binds on its own, so JSON allocation works while object creation fails.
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
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "operator new: failed to bind\n");
}

}  // namespace
