// The binding algorithm, with the host's operators looked up through an
// injected function.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "core/MemoryBinding.h"

namespace {

// What the fake host offers and what it saw.
struct FakeHost {
  bool offers[4] = {false, false, false, false};
  int lookups[4] = {0, 0, 0, 0};
  int calls = 0;
  size_t lastSize = 0;
  void* lastBlock = reinterpret_cast<void*>(1);
  bool throws = false;
};
FakeHost host;
char block[64];

void* HostNew(size_t size) {
  ++host.calls;
  host.lastSize = size;
  if (host.throws) throw std::bad_alloc();
  return block;
}
void HostFree(void* p) {
  ++host.calls;
  host.lastBlock = p;
}

void* Lookup(HostOperatorKind kind) {
  ++host.lookups[kind];
  if (!host.offers[kind]) return nullptr;
  bool allocates = kind == kHostOperatorNew || kind == kHostOperatorNewArray;
  return allocates ? reinterpret_cast<void*>(&HostNew) : reinterpret_cast<void*>(&HostFree);
}

class MemoryBindingSlots : public ::testing::Test {
 protected:
  void SetUp() override {
    host = FakeHost();
    memory_binding::ResetForTesting(Lookup);
  }
  void TearDown() override { memory_binding::ResetForTesting(nullptr); }
};

// One call of each kind through the full operation.
void CallKind(HostOperatorKind kind, void** result) {
  switch (kind) {
    case kHostOperatorNew:
      *result = memory_binding::Allocate(24);
      break;
    case kHostOperatorNewArray:
      *result = memory_binding::AllocateArray(24);
      break;
    case kHostOperatorDelete:
      memory_binding::Free(block);
      break;
    case kHostOperatorDeleteArray:
      memory_binding::FreeArray(block);
      break;
  }
}

TEST_F(MemoryBindingSlots, UnboundCallsRetryAndReportEveryTime) {
  const struct {
    HostOperatorKind kind;
    const char* message;
  } kinds[] = {
      {kHostOperatorNew, "operator new: failed to bind\n"},
      {kHostOperatorDelete, "operator delete: failed to bind\n"},
      {kHostOperatorNewArray, "operator new[]: failed to bind\n"},
      {kHostOperatorDeleteArray, "operator delete[]: failed to bind\n"},
  };
  for (const auto& k : kinds) {
    testing::internal::CaptureStderr();
    void* result = block;
    CallKind(k.kind, &result);
    CallKind(k.kind, &result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(k.message) + k.message);
    EXPECT_EQ(host.lookups[k.kind], 2) << k.message;
    if (k.kind == kHostOperatorNew || k.kind == kHostOperatorNewArray) {
      EXPECT_EQ(result, nullptr) << k.message;
    }
  }
  EXPECT_EQ(host.calls, 0);
}

TEST_F(MemoryBindingSlots, BindsOnceThenForwardsUnchanged) {
  host.offers[kHostOperatorNew] = true;
  EXPECT_EQ(memory_binding::Allocate(40), block);
  EXPECT_EQ(memory_binding::Allocate(7), block);
  EXPECT_EQ(host.lastSize, 7u);
  EXPECT_EQ(host.lookups[kHostOperatorNew], 1);
  EXPECT_EQ(host.calls, 2);
}

TEST_F(MemoryBindingSlots, LaterLookupSucceedsAfterFailures) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(memory_binding::AllocateArray(8), nullptr);
  host.offers[kHostOperatorNewArray] = true;
  EXPECT_EQ(memory_binding::AllocateArray(8), block);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "operator new[]: failed to bind\n");
}

TEST_F(MemoryBindingSlots, SlotsBindIndependently) {
  host.offers[kHostOperatorNewArray] = true;
  host.offers[kHostOperatorDeleteArray] = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(memory_binding::AllocateArray(8), block);
  memory_binding::FreeArray(block);
  EXPECT_EQ(memory_binding::Allocate(8), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "operator new: failed to bind\n");
  EXPECT_EQ(host.lookups[kHostOperatorDelete], 0) << "an unused kind is never looked up";
}

TEST_F(MemoryBindingSlots, NullDeallocationIsForwardedWhenBoundAndReportedWhenNot) {
  testing::internal::CaptureStderr();
  memory_binding::Free(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "operator delete: failed to bind\n");
  host.offers[kHostOperatorDelete] = true;
  memory_binding::Free(nullptr);
  EXPECT_EQ(host.calls, 1);
  EXPECT_EQ(host.lastBlock, nullptr);
}

TEST_F(MemoryBindingSlots, ThrowingHostOperatorYieldsNull) {
  host.offers[kHostOperatorNew] = true;
  host.throws = true;
  EXPECT_EQ(memory_binding::Allocate(8), nullptr);
}

// This test executable exports no operators: the C++ runtime's (and a
// sanitizer's) operators of the same names must not be taken for the host's.
TEST(HostOperatorLookup, RuntimeOperatorsAreNotTheHosts) {
  for (HostOperatorKind kind :
       {kHostOperatorNew, kHostOperatorDelete, kHostOperatorNewArray, kHostOperatorDeleteArray}) {
    EXPECT_EQ(PlatformFindHostOperator(kind), nullptr) << PlatformHostOperatorName(kind);
  }
}

}  // namespace
