// The platform's lookup of the host's operators.
#include <gtest/gtest.h>

#include "platform/HostOperators.h"

namespace {

// This test executable exports no operators: the C++ runtime's (and a
// sanitizer's) operators of the same names must not be taken for the host's.
TEST(HostOperatorLookup, RuntimeOperatorsAreNotTheHosts) {
  for (HostOperatorKind kind :
       {kHostOperatorNew, kHostOperatorDelete, kHostOperatorNewArray, kHostOperatorDeleteArray}) {
    EXPECT_EQ(PlatformFindHostOperator(kind), nullptr) << PlatformHostOperatorName(kind);
  }
}

}  // namespace
