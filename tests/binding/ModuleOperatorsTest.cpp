// The module's allocation operators and their binding, with the host's
// operators looked up through an injected function.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <new>
#include <string>

#include "core/MemoryBinding.h"

namespace {

// This executable carries the module's own operators (ModuleOperators.cpp)
// in place of the C++ runtime's, as the plug-in library does: every
// allocation of the process goes through them to the fake host below, bound
// before anything else runs.

// What the fake host offers and what it saw.
struct FakeHost {
  // This array and the two below are indexed by HostOperatorKind.
  bool offers[4] = {true, true, true, true};
  // Counts refused lookups too, which is how a retried binding shows.
  int lookups[4] = {0, 0, 0, 0};
  long calls[4] = {0, 0, 0, 0};
  size_t lastSize = 0;
  // Starts as a non-null dummy, so a forwarded null delete can be told from no delete at all.
  void* lastBlock = reinterpret_cast<void*>(1);
  bool throws = false;
};
FakeHost host;

void* HostNew(size_t size) {
  // Counted before the possible throw, so a failing call is still seen.
  ++host.calls[kHostOperatorNew];
  host.lastSize = size;
  if (host.throws) throw std::bad_alloc();
  return std::malloc(size ? size : 1);
}
void* HostNewArray(size_t size) {
  ++host.calls[kHostOperatorNewArray];
  host.lastSize = size;
  if (host.throws) throw std::bad_alloc();
  return std::malloc(size ? size : 1);
}
void HostDelete(void* p) {
  ++host.calls[kHostOperatorDelete];
  host.lastBlock = p;
  std::free(p);
}
void HostDeleteArray(void* p) {
  ++host.calls[kHostOperatorDeleteArray];
  host.lastBlock = p;
  std::free(p);
}

// Stands in for the platform's lookup. A null return is what the module takes as a failed binding.
void* Lookup(HostOperatorKind kind) {
  ++host.lookups[kind];
  if (!host.offers[kind]) return nullptr;
  switch (kind) {
    case kHostOperatorNew:
      return reinterpret_cast<void*>(&HostNew);
    case kHostOperatorNewArray:
      return reinterpret_cast<void*>(&HostNewArray);
    case kHostOperatorDelete:
      return reinterpret_cast<void*>(&HostDelete);
    case kHostOperatorDeleteArray:
      return reinterpret_cast<void*>(&HostDeleteArray);
  }
  return nullptr;
}

// Priority 101 is the earliest one not reserved for the implementation, so this runs ahead of
// ordinary static initialisers, which may already allocate.
__attribute__((constructor(101))) void BindToTheFakeHost() {
  memory_binding::ResetForTesting(Lookup);
}

// Calls through pointers, so that no call to an operator is folded away.
void* (*volatile plainNew)(size_t) = static_cast<void* (*)(size_t)>(&::operator new);
void* (*volatile nothrowNew)(size_t, const std::nothrow_t&) noexcept =
    static_cast<void* (*)(size_t, const std::nothrow_t&) noexcept>(&::operator new);
void* (*volatile plainNewArray)(size_t) = static_cast<void* (*)(size_t)>(&::operator new[]);
void* (*volatile nothrowNewArray)(size_t, const std::nothrow_t&) noexcept =
    static_cast<void* (*)(size_t, const std::nothrow_t&) noexcept>(&::operator new[]);
void (*volatile plainDelete)(void*) noexcept =
    static_cast<void (*)(void*) noexcept>(&::operator delete);
void (*volatile sizedDelete)(void*, size_t) noexcept =
    static_cast<void (*)(void*, size_t) noexcept>(&::operator delete);
void (*volatile nothrowDelete)(void*, const std::nothrow_t&) noexcept =
    static_cast<void (*)(void*, const std::nothrow_t&) noexcept>(&::operator delete);
void (*volatile plainDeleteArray)(void*) noexcept =
    static_cast<void (*)(void*) noexcept>(&::operator delete[]);
void (*volatile sizedDeleteArray)(void*, size_t) noexcept =
    static_cast<void (*)(void*, size_t) noexcept>(&::operator delete[]);

// Each test starts with every slot empty and every kind offered. Between a
// change of what the host offers and the end of the test's window nothing
// else may allocate: the test's own assertions come after it.
class ModuleOperators : public ::testing::Test {
 protected:
  void SetUp() override { Rebind(); }
  void TearDown() override { Rebind(); }
  static void Rebind() { Unbind({}); }
  // Empties the slots and the host's counts; the kinds named are not offered.
  static void Unbind(std::initializer_list<HostOperatorKind> kinds) {
    FakeHost fresh;
    for (HostOperatorKind kind : kinds) fresh.offers[kind] = false;
    // Also clears throws and the counts. The host state is replaced before the slots are emptied,
    // so the next operator call looks its kind up against the new offers.
    host = fresh;
    memory_binding::ResetForTesting(Lookup);
  }
};

// Runs the plain, nothrow and sized forms in pairs and notes what the host saw after each call.
// Results go into local arrays first, because a gtest assertion may allocate and so change the
// counts and the last size or block.
TEST_F(ModuleOperators, EveryFormForwardsToTheHostOperatorOfItsKind) {
  struct Seen {
    void* block;
    size_t size;
    void* freed;
  };
  // Entries 0 to 4 are new/delete pairs; entry 5 is the null delete.
  Seen seen[6];
  long calls[4];
  void* p = plainNew(40);
  seen[0] = {p, host.lastSize, nullptr};
  sizedDelete(p, 40);  // the size is not passed on
  seen[0].freed = host.lastBlock;
  p = nothrowNew(7, std::nothrow);
  seen[1] = {p, host.lastSize, nullptr};
  nothrowDelete(p, std::nothrow);
  seen[1].freed = host.lastBlock;
  p = plainNew(9);
  seen[2] = {p, host.lastSize, nullptr};
  plainDelete(p);
  seen[2].freed = host.lastBlock;
  p = plainNewArray(33);
  seen[3] = {p, host.lastSize, nullptr};
  plainDeleteArray(p);
  seen[3].freed = host.lastBlock;
  p = nothrowNewArray(5, std::nothrow);
  seen[4] = {p, host.lastSize, nullptr};
  sizedDeleteArray(p, 5);
  seen[4].freed = host.lastBlock;
  plainDelete(nullptr);  // forwarded as well
  seen[5] = {nullptr, 0, host.lastBlock};
  // Snapshot of the counters before the first assertion can add to them.
  for (int k = 0; k < 4; ++k) calls[k] = host.calls[k];
  int lookups[4];
  for (int k = 0; k < 4; ++k) lookups[k] = host.lookups[k];

  const size_t sizes[] = {40, 7, 9, 33, 5};
  for (int i = 0; i < 5; ++i) {
    EXPECT_NE(seen[i].block, nullptr) << i;
    EXPECT_EQ(seen[i].size, sizes[i]) << i;
    EXPECT_EQ(seen[i].freed, seen[i].block) << i;
  }
  EXPECT_EQ(seen[5].freed, nullptr);
  // Sizes 40, 7 and 9 make three single news. Their three deletes and the null one make four
  // deletes; sizes 33 and 5 give two calls for each array operator.
  EXPECT_EQ(calls[kHostOperatorNew], 3);
  EXPECT_EQ(calls[kHostOperatorDelete], 4);
  EXPECT_EQ(calls[kHostOperatorNewArray], 2);
  EXPECT_EQ(calls[kHostOperatorDeleteArray], 2);
  // The first call of a kind fills its slot and later ones reuse it, so even four deletes cost one
  // lookup.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(lookups[k], 1) << "kind " << k << " binds once";
}

// Withdraws one kind at a time and calls it twice. Both calls must look the kind up again, write
// their own message and never reach the host.
TEST_F(ModuleOperators, UnboundKindYieldsNullAndReportsOnEveryCall) {
  struct Kind {
    HostOperatorKind kind;
    const char* message;
  };
  const Kind kinds[] = {
      {kHostOperatorNew, "operator new: failed to bind\n"},
      {kHostOperatorNewArray, "operator new[]: failed to bind\n"},
      {kHostOperatorDelete, "operator delete: failed to bind\n"},
      {kHostOperatorDeleteArray, "operator delete[]: failed to bind\n"},
  };
  for (const Kind& k : kinds) {
    // Capturing starts while all kinds are still bound, since setting it up may itself allocate.
    testing::internal::CaptureStderr();
    Unbind({k.kind});
    // Preset to a non-null address, so a null found later must have come from the operator. The
    // delete cases leave it untouched, which is why only the two new kinds check it.
    void* results[2] = {&host, &host};
    switch (k.kind) {
      case kHostOperatorNew:
        results[0] = plainNew(8);
        results[1] = nothrowNew(8, std::nothrow);
        break;
      case kHostOperatorNewArray:
        results[0] = plainNewArray(8);
        results[1] = nothrowNewArray(8, std::nothrow);
        break;
      case kHostOperatorDelete:
        plainDelete(nullptr);
        plainDelete(nullptr);
        break;
      case kHostOperatorDeleteArray:
        plainDeleteArray(nullptr);
        plainDeleteArray(nullptr);
        break;
    }
    // Copied before Rebind, which zeroes the host's counts.
    const int lookups = host.lookups[k.kind];
    const long calls = host.calls[k.kind];
    // Everything must be bound again before the captured text is fetched, because building that
    // string allocates.
    Rebind();
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, std::string(k.message) + k.message);
    EXPECT_EQ(lookups, 2) << k.message << "a failed binding is tried again";
    EXPECT_EQ(calls, 0) << k.message;
    if (k.kind == kHostOperatorNew || k.kind == kHostOperatorNewArray) {
      EXPECT_EQ(results[0], nullptr) << k.message;
      EXPECT_EQ(results[1], nullptr) << k.message;
    }
  }
}

// With both single-object kinds withdrawn, array allocation must still work, and silently. Binding
// happens on first use, so a missing kind that nobody calls causes neither a lookup nor a message.
TEST_F(ModuleOperators, KindsBindIndependently) {
  testing::internal::CaptureStderr();
  Unbind({kHostOperatorNew, kHostOperatorDelete});
  void* array = plainNewArray(16);
  plainDeleteArray(array);
  const int singleLookups = host.lookups[kHostOperatorNew] + host.lookups[kHostOperatorDelete];
  // One new[] and one delete[] make the expected 2.
  const long arrayCalls = host.calls[kHostOperatorNewArray] + host.calls[kHostOperatorDeleteArray];
  Rebind();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(array, nullptr);
  EXPECT_EQ(arrayCalls, 2);
  EXPECT_EQ(singleLookups, 0) << "an unused kind is never looked up";
}

// A bad_alloc from the host must not pass through the module's operators: the plain forms return
// null just as the nothrow ones do. Code built on these operators therefore has to check the
// result of a plain new.
TEST_F(ModuleOperators, HostOperatorThatThrowsYieldsNull) {
  host.throws = true;
  void* results[4] = {plainNew(8), nothrowNew(8, std::nothrow), plainNewArray(8),
                      nothrowNewArray(8, std::nothrow)};
  // Switched off before the assertions, which may allocate.
  host.throws = false;
  for (void* r : results) EXPECT_EQ(r, nullptr);
}

}  // namespace
