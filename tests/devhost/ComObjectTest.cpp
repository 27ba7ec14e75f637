// Live counts and the quarantine of host objects made and destroyed on
// different threads: the counts are how the leak checks see host objects.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "devhost/ComObject.h"

namespace {

class Probe final : public devhost::ComObject<IUnknown> {
 public:
  Probe() : ComObject("test.Probe") {}

 protected:
  void* FindInterface(const QXGUID& iid) override {
    return iid == IUnknown::iid ? static_cast<IUnknown*>(this) : nullptr;
  }
};

long Live() {
  return devhost::LiveObjects::Count("test.Probe");
}

TEST(ComObject, LiveCountsHoldWhereverObjectsAreMadeAndDestroyed) {
  const long before = Live();
  // Kept by this thread for the whole test.
  std::vector<Probe*> kept;
  for (int i = 0; i < 100; ++i) kept.push_back(devhost::NewObject<Probe>());
  // Made here, destroyed by the other threads; and made there, destroyed
  // here once they are done.
  std::vector<std::vector<Probe*>> handedOut(4), handedBack(4);
  for (auto& objects : handedOut)
    for (int i = 0; i < 500; ++i) objects.push_back(devhost::NewObject<Probe>());

  constexpr int kChurn = 20000;
  std::vector<std::thread> threads;
  for (size_t t = 0; t < handedOut.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kChurn; ++i) devhost::NewObject<Probe>()->Release();
      for (Probe* p : handedOut[t]) p->Release();
      for (int i = 0; i < 300; ++i) handedBack[t].push_back(devhost::NewObject<Probe>());
    });
  }
  // This thread makes and destroys objects meanwhile.
  for (int i = 0; i < kChurn; ++i) devhost::NewObject<Probe>()->Release();
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(Live(), before + 100 + 4 * 300);
  for (auto& objects : handedBack)
    for (Probe* p : objects) p->Release();
  EXPECT_EQ(Live(), before + 100);
  for (Probe* p : kept) p->Release();
  EXPECT_EQ(Live(), before);
}

TEST(ComObjectDeathTest, ReleaseOfAnObjectDestroyedOnAnotherThreadAborts) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_DEATH(
      {
        IUnknown* p = devhost::NewObject<Probe>();
        p->AddRef();
        std::thread([p] {
          p->Release();
          p->Release();  // destroyed on this thread
        }).join();
        p->Release();
      },
      "double release of a test.Probe object");
}

}  // namespace
