// The first table of the places transaction (QXWherewitProtocol, made of
// QXCloudProtocol) is the IQXCallback table the host's scheduler calls: its
// IUnknown slots and Run. The plug-in's own virtual operations after them
// (Reset, the reply hooks) are called only from inside the plug-in, through
// the C++ class, so their order is the compiler's business and is not
// pinned here.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "cloud/IQXWherewit.h"
#include "cloud/QXWherewitProtocol.h"

namespace {

#if defined(__GNUC__) && !defined(_MSC_VER)
// Itanium: a pointer to a virtual member function stores 1 + the byte offset
// of its slot in the table.
template <class F>
std::ptrdiff_t SlotOf(F f) {
  struct Rep {
    std::ptrdiff_t ptr;
    std::ptrdiff_t adj;
  } rep;
  static_assert(sizeof(F) == sizeof(Rep), "Itanium member function pointer");
  std::memcpy(&rep, &f, sizeof rep);
  return (rep.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

TEST(CloudProtocolLayout, FirstTableSlotsOnItanium) {
  struct Row {
    const char* name;
    std::ptrdiff_t got;
    std::ptrdiff_t wanted;
  };
  const Row rows[] = {
      {"QueryInterface", SlotOf(&QXWherewitProtocol::QueryInterface), 0},
      {"AddRef", SlotOf(&QXWherewitProtocol::AddRef), 1},
      {"Release", SlotOf(&QXWherewitProtocol::Release), 2},
      {"Run", SlotOf(&QXWherewitProtocol::Run), 3},
  };
  for (const Row& r : rows) EXPECT_EQ(r.wanted, r.got) << r.name;
}
#endif

// The host reaches the object through three faces; the IQXCallback face is
// the object's start, so the first table is the IQXCallback table.
TEST(CloudProtocolLayout, FacesAndIdentity) {
  // The creator's reference is the test's.
  QXWherewitProtocol* p = QXWherewitProtocol::Create().Detach();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<void*>(p), static_cast<void*>(static_cast<IQXCallback*>(p)));

  struct Row {
    QXGUID iid;
    void* wanted;
  };
  const Row rows[] = {
      {IUnknown::iid, static_cast<IQXCallback*>(p)},
      {IQXCallback::iid, static_cast<IQXCallback*>(p)},
      {IQXFileResponse::iid, static_cast<IQXFileResponse*>(p)},
      {IQXFileStatResponse::iid, static_cast<IQXFileStatResponse*>(p)},
      {IQXWherewit::iid, static_cast<IQXWherewit*>(p)},
  };
  for (const Row& r : rows) {
    void* got = nullptr;
    ASSERT_EQ(QX_S_OK, static_cast<IQXFileResponse*>(p)->QueryInterface(r.iid, &got));
    EXPECT_EQ(r.wanted, got);
    static_cast<IUnknown*>(got)->Release();
  }
  // Identity: IUnknown from any face is the same pointer.
  void* viaWherewit = nullptr;
  static_cast<IQXWherewit*>(p)->QueryInterface(IUnknown::iid, &viaWherewit);
  EXPECT_EQ(static_cast<void*>(static_cast<IQXCallback*>(p)), viaWherewit);
  static_cast<IUnknown*>(viaWherewit)->Release();

  // An id that differs only in its last byte is refused and clears *out.
  QXGUID almost = IQXWherewit::iid;
  almost.Data4[7] ^= 1;
  void* got = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(QX_E_NOINTERFACE, p->QueryInterface(almost, &got));
  EXPECT_EQ(nullptr, got);

  EXPECT_EQ(0u, p->Release());
}

}  // namespace
