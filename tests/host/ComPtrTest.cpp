// Ownership rules of ComPtr, checked against a counting object.
#include <gtest/gtest.h>

#include "host/Host.h"

namespace {

// The count starts at 1 for the creator and Release never deletes, so an instance can sit on the
// stack and its refs can still be read after the last reference is gone.
struct Counted : IQXCallback {
  int refs = 1;
  int runs = 0;
  HRESULT QXCALL QueryInterface(const QXGUID& iid, void** out) override {
    if (iid == IUnknown::iid || iid == IQXCallback::iid) {
      *out = static_cast<IQXCallback*>(this);
      AddRef();
      return QX_S_OK;
    }
    *out = nullptr;
    return QX_E_NOINTERFACE;
  }
  ULONG QXCALL AddRef() override { return ++refs; }
  ULONG QXCALL Release() override {
    EXPECT_GT(refs, 0) << "released below zero";
    return --refs;
  }
  HRESULT QXCALL Run() override {
    ++runs;
    return QX_S_OK;
  }
};

TEST(ComPtr, AdoptShareCopyMoveAndPutBalanceTheCount) {
  Counted obj;  // starts with the caller's reference
  {
    auto adopted = ComPtr<IQXCallback>::Adopt(&obj);
    EXPECT_EQ(obj.refs, 1);
    auto shared = ComPtr<IQXCallback>::Share(&obj);
    EXPECT_EQ(obj.refs, 2);
    ComPtr<IQXCallback> copy = shared;
    EXPECT_EQ(obj.refs, 3);
    ComPtr<IQXCallback> moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(obj.refs, 3);
    moved = moved;  // self-assignment keeps the reference
    EXPECT_EQ(obj.refs, 3);
    *moved.Put() = nullptr;  // Put releases the old value first
    EXPECT_EQ(obj.refs, 2);
    IQXCallback* raw = shared.Detach();
    EXPECT_EQ(obj.refs, 2);
    // Detach handed over shared's reference without releasing it, so it is given back by hand
    // here, 2 to 1; adopted's destructor takes the last one at the closing brace. Without this
    // call refs would end at 1.
    raw->Release();
  }
  EXPECT_EQ(obj.refs, 0);
}

TEST(ComPtr, QueryAndTryQuery) {
  Counted obj;
  auto holder = ComPtr<IUnknown>::Adopt(static_cast<IUnknown*>(&obj));
  ComPtr<IQXCallback> cb;
  EXPECT_EQ(holder.Query(cb), QX_S_OK);
  ASSERT_TRUE(cb);
  EXPECT_EQ(obj.refs, 2);
  ComPtr<IQXPlugin> none = holder.TryQuery<IQXPlugin>();
  EXPECT_FALSE(none);
  ComPtr<IQXPlugin> none2;
  EXPECT_EQ(holder.Query(none2), QX_E_NOINTERFACE);
  // Counted adds no reference for an id it refuses, so after the failed queries refs is still 2,
  // and the two resets bring it to 0.
  cb.Reset();
  holder.Reset();
  EXPECT_EQ(obj.refs, 0);
}

}  // namespace
