// Stub bases of the media database's interfaces (host/MediaDatabase.h): each
// fills the reserved slots of its interface once, with QX_E_NOTIMPL, so that
// a stand-in derives from it and writes only the operations it does.
//
// IQXDBFilter extends IQXDBCondition, so the condition's base is a template
// over the interface it implements, named once per interface below.
#pragma once

#include "host/MediaDatabase.h"

namespace devhost {

class MediaDatabaseStub : public IQXMediaDatabase {
 public:
  HRESULT QXCALL Reserved6() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved7() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved8() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved9() override { return QX_E_NOTIMPL; }
};

// The number in a slot's name is its place in the interface's table, where IUnknown takes 0 to 2.
// Reserved3 to Reserved13 are therefore eleven slots in a row.
class MediaLibraryListStub : public IQXMediaLibraryList {
 public:
  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved4() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved5() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved6() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved7() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved8() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved9() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved10() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved11() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved12() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved13() override { return QX_E_NOTIMPL; }
};

class MediaLibraryIteratorStub : public IQXMediaLibraryIterator {
 public:
  HRESULT QXCALL Reserved4() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved6() override { return QX_E_NOTIMPL; }
};

class MediaLibraryStub : public IQXMediaLibrary {
 public:
  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved5() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved6() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved7() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved8() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved9() override { return QX_E_NOTIMPL; }
};

class DBTableStub : public IQXDBTable {
 public:
  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved4() override { return QX_E_NOTIMPL; }
};

class DBResultSetStub : public IQXDBResultSet {
 public:
  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved5() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved6() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved7() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved8() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved9() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved10() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved11() override { return QX_E_NOTIMPL; }
};

class DBRowStub : public IQXDBRow {
 public:
  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved6() override { return QX_E_NOTIMPL; }
};

template <class I>
class DBConditionSlots : public I {
 public:
  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved4() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved5() override { return QX_E_NOTIMPL; }
};
template <class I>
class DBFilterSlots : public DBConditionSlots<I> {
 public:
  // Numbering goes on from the condition's table; 3 to 5 already have bodies in the base.
  HRESULT QXCALL Reserved9() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved10() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved11() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved12() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved13() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved14() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved15() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved16() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved17() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved19() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved21() override { return QX_E_NOTIMPL; }
};
using DBConditionStub = DBConditionSlots<IQXDBCondition>;
using DBFilterStub = DBFilterSlots<IQXDBFilter>;

class DBSortOrderStub : public IQXDBSortOrder {
 public:
  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
};

}  // namespace devhost
