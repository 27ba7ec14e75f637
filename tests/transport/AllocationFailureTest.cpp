// Out of memory inside the places transaction: an Init that cannot keep
// its server URL must say so, so that the requestor keeps no transaction
// and tries again later, instead of one that sends every request to a URL
// without its server.
#include <gtest/gtest.h>

#include <string>

#include "TransportFixture.h"
#include "devhost/Allocation.h"
#include "devhost/scripted/ScriptedFileSystem.h"

namespace transport_test {
namespace {

class TransactionOutOfMemory : public TransportFixture {
 protected:
  void SetUp() override {
    TransportFixture::SetUp();
    if (!devhost::alloc::Available()) GTEST_SKIP() << "needs the counting host operators";
    fs_ = devhost::ScriptedFileSystem::Register(Context());
  }
  void TearDown() override {
    TransportFixture::TearDown();
    fs_.reset();
  }

  // Runs Init with the first allocation of this executable's code failing
  // (the copy of the server URL is Init's first allocation).
  HRESULT InitWithFirstAllocationFailing() {
    if (!devhost::alloc::RegisterPluginModule(&anchor_))
      return QX_E_NOTIMPL;  // no module to count: not run
    const uint64_t injected = devhost::alloc::PluginStats().injectedFailures;
    devhost::alloc::FailPluginAllocation(1);
    const HRESULT hr = protocol_->Init(Context(), kServer, sink_.Get(), 0);
    devhost::alloc::ClearPluginAllocationFailure();
    devhost::alloc::UnregisterPluginModule(&anchor_);
    injectedFailures_ = devhost::alloc::PluginStats().injectedFailures - injected;
    return hr;
  }

  std::shared_ptr<devhost::ScriptedFileSystem> fs_;
  uint64_t injectedFailures_ = 0;
  static inline int anchor_ = 0;
};

TEST_F(TransactionOutOfMemory, InitThatCannotKeepTheServerURLFails) {
  sink_ = ComPtr<RecordingSink>::Adopt(devhost::NewObject<RecordingSink>());
  protocol_ = CreateWherewitProtocol();
  ASSERT_TRUE(protocol_);
  const HRESULT hr = InitWithFirstAllocationFailing();
  ASSERT_EQ(1u, injectedFailures_);
  EXPECT_EQ(QX_E_OUTOFMEMORY, hr);
  if (QX_FAILED(hr)) return;
  // A transaction that reported success must ask its server.
  fs_->Queue(devhost::ScriptedReply());
  ASSERT_EQ(QX_S_OK, protocol_->ResolvePlace(1, 2, nullptr));
  Loop().RunUntilIdle();
  ASSERT_EQ(1u, fs_->requests.size());
  EXPECT_EQ(0u, fs_->requests[0].url.rfind(kServer, 0)) << fs_->requests[0].url;
}

}  // namespace
}  // namespace transport_test
