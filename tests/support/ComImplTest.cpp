// ComImpl, the IUnknown of every plug-in object: which ids QueryInterface
// answers and with which face, the one count, destruction, the keep-alive
// idiom and the guard against a release below zero.
#include "support/ComImpl.h"

#include <gtest/gtest.h>

#include <thread>

#include <cstddef>
#include <new>

namespace {

struct IFirst : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0x6D1A0001, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
  virtual int QXCALL First() = 0;
};
struct ISecond : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0x6D1A0002, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02);
  virtual int QXCALL Second() = 0;
};
// Implemented by the probe but not in its list.
struct IThird : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0x6D1A0003, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03);
  virtual int QXCALL Third() = 0;
};

// IUnknown is the second base's face, and one entry sits in a nested list,
// so that neither "the first base" nor a flat list is taken for granted.
class Probe final : public ComImpl<Probe, IFirst, ISecond, IThird> {
 public:
  using Faces = ComFaces<ComFace<IUnknown, ISecond>, ComFaces<ComFace<IFirst>>, ComFace<ISecond>>;

  static int destroyed;
  // What the destructor does besides counting: take and drop a reference.
  static bool keepAliveInDestructor;

  static ComPtr<Probe> Create() { return ComPtr<Probe>::Adopt(new (std::nothrow) Probe()); }

  int QXCALL First() override { return 1; }
  int QXCALL Second() override { return 2; }
  int QXCALL Third() override { return 3; }

  // Calls out to a function that may drop the last outside reference, then
  // goes on using the object, as a transaction does after its sink's reply.
  void CallOut(void (*sink)()) {
    const ComPtr<Probe> self = KeepAlive();
    sink();
    ++calls_;
  }
  int Calls() const { return calls_; }

 private:
  friend ComImpl;
  Probe() = default;
  ~Probe() {
    ++destroyed;
    if (keepAliveInDestructor) {
      const ComPtr<Probe> self = KeepAlive();
    }
  }

  int calls_ = 0;
};
int Probe::destroyed = 0;
bool Probe::keepAliveInDestructor = false;

class ComImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Probe::destroyed = 0;
    Probe::keepAliveInDestructor = false;
  }
};

// The new count, read without changing it.
ULONG CountOf(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

TEST_F(ComImplTest, AnswersExactlyItsListEachWithItsFaceAndOneReference) {
  Probe* probe = Probe::Create().Detach();
  ASSERT_NE(probe, nullptr);
  struct Case {
    const char* name;
    QXGUID iid;
    void* wanted;  // null: not answered
  };
  QXGUID almost = IFirst::iid;
  almost.Data4[7] ^= 1;
  const Case cases[] = {
      {"IUnknown", IUnknown::iid, static_cast<ISecond*>(probe)},
      {"IFirst", IFirst::iid, static_cast<IFirst*>(probe)},
      {"ISecond", ISecond::iid, static_cast<ISecond*>(probe)},
      {"IThird, implemented but not listed", IThird::iid, nullptr},
      {"IFirst's id but for the last byte", almost, nullptr},
  };
  // Asked through every face, the answers are the same.
  IUnknown* const faces[] = {static_cast<IFirst*>(probe), static_cast<ISecond*>(probe),
                             static_cast<IThird*>(probe)};
  for (IUnknown* face : faces) {
    for (const Case& c : cases) {
      const ULONG before = CountOf(face);
      void* out = reinterpret_cast<void*>(0x1);
      const HRESULT hr = face->QueryInterface(c.iid, &out);
      EXPECT_EQ(out, c.wanted) << c.name;
      if (!c.wanted) {
        EXPECT_EQ(hr, QX_E_NOINTERFACE) << c.name;
        EXPECT_EQ(CountOf(face), before) << c.name << ": a refusal adds no reference";
        continue;
      }
      EXPECT_EQ(hr, QX_S_OK) << c.name;
      EXPECT_EQ(CountOf(face), before + 1) << c.name << ": one count for every face";
      static_cast<IUnknown*>(out)->Release();
    }
    EXPECT_EQ(face->QueryInterface(IFirst::iid, nullptr), QX_E_POINTER);
  }
  EXPECT_EQ(static_cast<IFirst*>(probe)->First(), 1);
  EXPECT_EQ(static_cast<ISecond*>(probe)->Second(), 2);
  EXPECT_EQ(probe->Release(), 0u);
  EXPECT_EQ(Probe::destroyed, 1);
}

TEST_F(ComImplTest, StartsWithTheCreatorsReferenceAndTheLastReleaseDestroysOnce) {
  Probe* probe = Probe::Create().Detach();
  ASSERT_NE(probe, nullptr);
  IFirst* first = probe;
  EXPECT_EQ(first->AddRef(), 2u);
  EXPECT_EQ(static_cast<ISecond*>(probe)->AddRef(), 3u);
  EXPECT_EQ(first->Release(), 2u);
  EXPECT_EQ(first->Release(), 1u);
  EXPECT_EQ(Probe::destroyed, 0);
  EXPECT_EQ(first->Release(), 0u);
  EXPECT_EQ(Probe::destroyed, 1);
}

TEST_F(ComImplTest, AReferenceTakenAndDroppedInTheDestructorDoesNotDestroyAgain) {
  Probe::keepAliveInDestructor = true;
  Probe* probe = Probe::Create().Detach();
  ASSERT_NE(probe, nullptr);
  // A second destruction would run the destructor again and free the
  // object twice (AddressSanitizer reports the second free).
  EXPECT_EQ(probe->Release(), 0u);
  EXPECT_EQ(Probe::destroyed, 1);
}

Probe* g_probe = nullptr;
int g_destroyedInSink = -1;

TEST_F(ComImplTest, KeepAliveOutlivesTheLastOutsideReleaseInACallOut) {
  g_probe = Probe::Create().Detach();
  ASSERT_NE(g_probe, nullptr);
  Probe* probe = g_probe;
  g_destroyedInSink = -1;
  // The only outside reference goes inside the call; the object carries on
  // (a use after free otherwise) and goes when the call returns.
  probe->CallOut([] {
    g_probe->Release();
    g_destroyedInSink = Probe::destroyed;
  });
  EXPECT_EQ(g_destroyedInSink, 0);
  EXPECT_EQ(Probe::destroyed, 1);

  // With a reference left over, the object stays after the call.
  probe = Probe::Create().Detach();
  probe->CallOut([] {});
  EXPECT_EQ(Probe::destroyed, 1);
  EXPECT_EQ(probe->Calls(), 1);
  EXPECT_EQ(probe->Release(), 0u);
}

// An object whose memory stays readable after its destruction, as a freed
// block often does in a debug build without AddressSanitizer.
class Kept final : public ComImpl<Kept, IFirst> {
 public:
  using Faces = ComFaces<ComFace<IUnknown, IFirst>, ComFace<IFirst>>;
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return size <= sizeof storage ? storage : nullptr;
  }
  static void operator delete(void*) noexcept {}
  static IFirst* Create() { return ComPtr<Kept>::Adopt(new (std::nothrow) Kept()).Detach(); }
  int QXCALL First() override { return 1; }

 private:
  friend ComImpl;
  Kept() = default;
  ~Kept() = default;
  alignas(std::max_align_t) static unsigned char storage[256];
};
alignas(std::max_align_t) unsigned char Kept::storage[256];

TEST(ComImplDeathTest, AReleaseBelowZeroAbortsInADebugBuild) {
#if defined(NDEBUG)
  GTEST_SKIP() << "the guard is in debug builds only";
#else
  // One more release than references, on a destroyed object.
  EXPECT_DEATH(
      {
        IFirst* object = Kept::Create();
        object->AddRef();
        object->Release();
        object->Release();
        object->Release();
      },
      "ComImpl: Release below zero");
  // The count on its own: released from 0.
  EXPECT_DEATH(
      {
        ComRefCount count;
        count.Decrement();
        count.Decrement();
      },
      "ComImpl: Release below zero");
#endif
}

// Everything runs on one thread: a call that comes on another one is a
// fault of its caller, stopped in a debug build. The count alone may move
// on any thread.
TEST(ComImplDeathTest, ACallOnAnotherThreadAbortsInADebugBuild) {
#if defined(NDEBUG)
  GTEST_SKIP() << "the check is in debug builds only";
#else
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  ComPtr<Probe> probe = Probe::Create();
  ASSERT_TRUE(probe);
  probe->CallOut([] {});  // this thread is the object's from now on
  std::thread counting([&] {
    probe->AddRef();
    probe->Release();
  });
  counting.join();
  EXPECT_DEATH(
      {
        std::thread other([&] { probe->CallOut([] {}); });
        other.join();
      },
      "ComImpl: a call on another thread than the object's");
  EXPECT_DEATH(
      {
        std::thread other([&] {
          void* out = nullptr;
          probe->QueryInterface(IFirst::iid, &out);
        });
        other.join();
      },
      "ComImpl: a call on another thread than the object's");
  EXPECT_EQ(probe->Calls(), 1);
#endif
}

}  // namespace
