// The host's media database: libraries, tables, rows, conditions and sorts.
#pragma once

#include "HostServices.h"

// Interfaces are named in signatures before they are defined, for example IQXDBFilter and
// IQXDBSortOrder in IQXDBTable::Select. A pointer to an incomplete type is enough there, so the
// definitions below can stand in any order, except that IQXDBCondition must precede IQXDBFilter,
// which derives from it.
struct IQXMediaLibrary;
struct IQXMediaLibraryList;
struct IQXMediaLibraryIterator;
struct IQXDBTable;
struct IQXDBResultSet;
struct IQXDBRow;
struct IQXDBCondition;
struct IQXDBFilter;
struct IQXDBSortOrder;

// Comparison codes of conditions and filters.
constexpr int32_t QXDB_EQUALS = 0;        // the column equals the value
// This code and the next need no operand, so they fit WhereTest and JoinTest, the two calls
// without a value parameter.
constexpr int32_t QXDB_HAS_VALUE = 8;     // the column has a value
constexpr int32_t QXDB_HAS_NO_VALUE = 9;  // the column has none
// The column holds a text that differs from the given text (development host:
// an empty column matches no comparison).
constexpr int32_t QXDB_TEXT_DIFFERS = 19;
// Conjunction of filter joins: both hold.
constexpr uint32_t QXDB_AND = 0x1001;
// Sort direction: newest first in the development host.
constexpr int32_t QXDB_SORT_DESCENDING = 1;
// Insert mode: replace a row with the same key.
constexpr int32_t QXDB_INSERT_REPLACE = 2;

// Created from CLSID_QXMediaDatabase; the host's own id.
struct IQXMediaDatabase : IUnknown {
  // [3]
  virtual HRESULT QXCALL Initialize(IUnknown* context) = 0;
  // [4] Called before the last release.
  virtual HRESULT QXCALL Close() = 0;
  // [5] Null when there is no such library.
  virtual HRESULT QXCALL OpenLibrary(int64_t id, IQXMediaLibrary** library) = 0;
  // Slots 6 to 9 are held open so that GetLibraries lands at slot 10: three from IUnknown, three
  // declared above, four here. Removing or adding one would shift the later slots, and a call
  // would reach a different host function without any compile error.
  virtual HRESULT QXCALL Reserved6() = 0;
  virtual HRESULT QXCALL Reserved7() = 0;
  virtual HRESULT QXCALL Reserved8() = 0;
  virtual HRESULT QXCALL Reserved9() = 0;
  // [10]
  virtual HRESULT QXCALL GetLibraries(IQXMediaLibraryList** list) = 0;
};
// IQXMediaDatabase declares no iid, so IQXMediaDatabase::iid still compiles but names the one
// inherited from IUnknown. The same holds for the list, iterator, library, table, result set and
// row below; use this class id to create the database.
constexpr QXGUID CLSID_QXMediaDatabase =
    QX_GUID(0x89100698, 0x9580, 0x4C94, 0xB7, 0xF3, 0x4F, 0xDD, 0x36, 0xC4, 0x8B, 0x0A);

// The list gives access to libraries only through an iterator: GetLibraries, then CreateIterator,
// then the iterator's own calls. Eleven reserved slots, 3 to 13, put CreateIterator at 14.
struct IQXMediaLibraryList : IUnknown {
  virtual HRESULT QXCALL Reserved3() = 0;
  virtual HRESULT QXCALL Reserved4() = 0;
  virtual HRESULT QXCALL Reserved5() = 0;
  virtual HRESULT QXCALL Reserved6() = 0;
  virtual HRESULT QXCALL Reserved7() = 0;
  virtual HRESULT QXCALL Reserved8() = 0;
  virtual HRESULT QXCALL Reserved9() = 0;
  virtual HRESULT QXCALL Reserved10() = 0;
  virtual HRESULT QXCALL Reserved11() = 0;
  virtual HRESULT QXCALL Reserved12() = 0;
  virtual HRESULT QXCALL Reserved13() = 0;
  // [14]
  virtual HRESULT QXCALL CreateIterator(IQXMediaLibraryIterator** iterator) = 0;
};

// Walks the libraries: test IsValid, take the library with GetCurrent, then step with Next.
// IsValid returns a flag and not a result code. QX_SUCCEEDED would accept its 0 as well as its 1,
// so a loop tested that way would not stop at the end.
struct IQXMediaLibraryIterator : IUnknown {
  // [3] Non-zero while on a library.
  virtual int32_t QXCALL IsValid() = 0;
  virtual HRESULT QXCALL Reserved4() = 0;
  // [5]
  virtual HRESULT QXCALL Next() = 0;
  virtual HRESULT QXCALL Reserved6() = 0;
  // [7]
  virtual HRESULT QXCALL GetCurrent(IQXMediaLibrary** library) = 0;
};

// One library, reached by id through OpenLibrary or by walking the iterator; GetId gives the
// number that OpenLibrary takes. Both OpenLibrary and GetTable report absence as a null pointer,
// so test the pointer as well as the result code.
struct IQXMediaLibrary : IUnknown {
  virtual HRESULT QXCALL Reserved3() = 0;
  // [4]
  virtual HRESULT QXCALL GetId(int64_t* id) = 0;
  virtual HRESULT QXCALL Reserved5() = 0;
  virtual HRESULT QXCALL Reserved6() = 0;
  virtual HRESULT QXCALL Reserved7() = 0;
  virtual HRESULT QXCALL Reserved8() = 0;
  virtual HRESULT QXCALL Reserved9() = 0;
  // [10] Null when the table is absent.
  virtual HRESULT QXCALL GetTable(const char* name, IQXDBTable** table) = 0;
};

// Rows go in through IQXDBValues and are chosen by a filter. SelectInt64 takes the base type
// IQXDBCondition, so a filter can be passed there too, but a plain condition doesn't convert to
// the IQXDBFilter that the other calls want. Since SelectInt64 leaves *value alone when nothing
// matches, set a default before the call, for example 0, or an uninitialized number is read
// afterwards.
struct IQXDBTable : IUnknown {
  virtual HRESULT QXCALL Reserved3() = 0;
  virtual HRESULT QXCALL Reserved4() = 0;
  // [5] reserved is null; mode 2 replaces a row with the same key.
  virtual HRESULT QXCALL Insert(IQXDBValues* values, void* reserved, int32_t mode) = 0;
  // [6]
  virtual HRESULT QXCALL Select(IQXDBResultSet** result, IQXDBFilter* filter,
                                IQXDBSortOrder* sort) = 0;
  // [7] Null row when nothing matches.
  virtual HRESULT QXCALL SelectFirst(IQXDBRow** row, IQXDBFilter* filter) = 0;
  // [8] Every matching row.
  virtual HRESULT QXCALL Update(IQXDBValues* values, IQXDBFilter* filter) = 0;
  // [9] Every matching row.
  virtual HRESULT QXCALL Delete(IQXDBFilter* filter) = 0;
  // [10] *value unchanged when nothing matches.
  virtual HRESULT QXCALL SelectInt64(int64_t* value, const char* column,
                                     IQXDBCondition* condition) = 0;
};

// Filled by IQXDBTable::Select. Unlike the library iterator it has no separate step call: ask
// HasMore, then take a row with NextRow, until HasMore gives 0. That 0 is a flag and would pass
// QX_SUCCEEDED.
struct IQXDBResultSet : IUnknown {
  virtual HRESULT QXCALL Reserved3() = 0;
  // [4] Non-zero while a row remains.
  virtual int32_t QXCALL HasMore() = 0;
  virtual HRESULT QXCALL Reserved5() = 0;
  virtual HRESULT QXCALL Reserved6() = 0;
  virtual HRESULT QXCALL Reserved7() = 0;
  virtual HRESULT QXCALL Reserved8() = 0;
  virtual HRESULT QXCALL Reserved9() = 0;
  virtual HRESULT QXCALL Reserved10() = 0;
  virtual HRESULT QXCALL Reserved11() = 0;
  // [12]
  virtual HRESULT QXCALL NextRow(IQXDBRow** row) = 0;
};

// Columns are read by name, with one call for each value type. GetText passes no length and gives
// null for an empty column, so test the pointer before treating it as a C string.
struct IQXDBRow : IUnknown {
  virtual HRESULT QXCALL Reserved3() = 0;
  // [4]
  virtual HRESULT QXCALL GetInt64(const char* column, int64_t* value) = 0;
  // [5]
  virtual HRESULT QXCALL GetDouble(const char* column, double* value) = 0;
  virtual HRESULT QXCALL Reserved6() = 0;
  // [7] Null for an empty column.
  virtual HRESULT QXCALL GetText(const char* column, const char** text) = 0;
};

// Base of IQXDBFilter, whose table continues right after this one: slots 3 to 8 here, 9 onwards
// there. A virtual function added here would therefore also move each filter slot, for example
// JoinText from 18 to 19.
struct IQXDBCondition : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0xB42BEA07, 0xA037, 0x40AC, 0xB3, 0xC1, 0x70, 0x6C, 0x8C, 0x31, 0x6C, 0x24);
  virtual HRESULT QXCALL Reserved3() = 0;
  virtual HRESULT QXCALL Reserved4() = 0;
  virtual HRESULT QXCALL Reserved5() = 0;
  // [6]
  virtual HRESULT QXCALL WhereDouble(const char* column, int32_t code, double value) = 0;
  // [7]
  virtual HRESULT QXCALL WhereInt64(const char* column, int32_t code, int64_t value) = 0;
  // [8]
  virtual HRESULT QXCALL WhereTest(const char* column, int32_t code) = 0;
};
// Class and interface share one id here, so the same 16 bytes serve to create the object and to
// ask for its interface. For sorts the two ids differ and must not be swapped.
constexpr QXGUID CLSID_QXDBCondition = IQXDBCondition::iid;

// Adds joined tests to the inherited Where calls; each Join call takes a conjunction such as
// QXDB_AND ahead of the column. Its iid hides the one of IQXDBCondition, so IQXDBFilter::iid asks
// for the longer table. Nine inherited slots, 0 to 8, and nine reserved ones, 9 to 17, put
// JoinText at 18.
struct IQXDBFilter : IQXDBCondition {
  static constexpr QXGUID iid =
      QX_GUID(0x24663F93, 0xAC04, 0x435B, 0xA3, 0x63, 0x44, 0x4D, 0x32, 0xA4, 0xBB, 0xAC);
  virtual HRESULT QXCALL Reserved9() = 0;
  virtual HRESULT QXCALL Reserved10() = 0;
  virtual HRESULT QXCALL Reserved11() = 0;
  virtual HRESULT QXCALL Reserved12() = 0;
  virtual HRESULT QXCALL Reserved13() = 0;
  virtual HRESULT QXCALL Reserved14() = 0;
  virtual HRESULT QXCALL Reserved15() = 0;
  virtual HRESULT QXCALL Reserved16() = 0;
  virtual HRESULT QXCALL Reserved17() = 0;
  // [18]
  virtual HRESULT QXCALL JoinText(uint32_t conjunction, const char* column, int32_t code,
                                  const char* text) = 0;
  // Slots 19 and 21 lie between the join calls, so the three joins are not adjacent: 18, 20 and
  // 22.
  virtual HRESULT QXCALL Reserved19() = 0;
  // [20]
  virtual HRESULT QXCALL JoinDouble(uint32_t conjunction, const char* column, int32_t code,
                                    double value) = 0;
  virtual HRESULT QXCALL Reserved21() = 0;
  // [22]
  virtual HRESULT QXCALL JoinTest(uint32_t conjunction, const char* column, int32_t code) = 0;
};

// Goes to IQXDBTable::Select as its last argument. Ask for it with this iid, because
// CLSID_QXDBSort names the class and not the interface.
struct IQXDBSortOrder : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0xEC1CA338, 0xDC7E, 0x4034, 0xBE, 0x47, 0x48, 0x90, 0xE7, 0x7B, 0x7C, 0xD1);
  virtual HRESULT QXCALL Reserved3() = 0;
  // [4]
  virtual HRESULT QXCALL AddSortColumn(const char* column, int32_t direction) = 0;
};
// The sort class; CreateObject returns its IUnknown, asked for IQXDBSortOrder.
constexpr QXGUID CLSID_QXDBSort =
    QX_GUID(0xCDCDBECC, 0x1BAD, 0x4D77, 0x88, 0x3A, 0xD3, 0x20, 0x76, 0x1C, 0xEA, 0x92);

// Every slot is __stdcall on 32-bit Windows (see QX_CHECK_SLOTS).
QX_CHECK_SLOTS(IQXMediaDatabase, &IQXMediaDatabase::Initialize, &IQXMediaDatabase::Close,
               &IQXMediaDatabase::OpenLibrary, &IQXMediaDatabase::Reserved6,
               &IQXMediaDatabase::Reserved7, &IQXMediaDatabase::Reserved8,
               &IQXMediaDatabase::Reserved9, &IQXMediaDatabase::GetLibraries);
// The check looks at the calling convention only. It doesn't notice a slot left out of the list or
// two declarations in the wrong order, so a new slot must be added here by hand and its position
// counted against the bracketed numbers.
QX_CHECK_SLOTS(IQXMediaLibraryList, &IQXMediaLibraryList::Reserved3,
               &IQXMediaLibraryList::Reserved4, &IQXMediaLibraryList::Reserved5,
               &IQXMediaLibraryList::Reserved6, &IQXMediaLibraryList::Reserved7,
               &IQXMediaLibraryList::Reserved8, &IQXMediaLibraryList::Reserved9,
               &IQXMediaLibraryList::Reserved10, &IQXMediaLibraryList::Reserved11,
               &IQXMediaLibraryList::Reserved12, &IQXMediaLibraryList::Reserved13,
               &IQXMediaLibraryList::CreateIterator);
QX_CHECK_SLOTS(IQXMediaLibraryIterator, &IQXMediaLibraryIterator::IsValid,
               &IQXMediaLibraryIterator::Reserved4, &IQXMediaLibraryIterator::Next,
               &IQXMediaLibraryIterator::Reserved6, &IQXMediaLibraryIterator::GetCurrent);
QX_CHECK_SLOTS(IQXMediaLibrary, &IQXMediaLibrary::Reserved3, &IQXMediaLibrary::GetId,
               &IQXMediaLibrary::Reserved5, &IQXMediaLibrary::Reserved6,
               &IQXMediaLibrary::Reserved7, &IQXMediaLibrary::Reserved8,
               &IQXMediaLibrary::Reserved9, &IQXMediaLibrary::GetTable);
QX_CHECK_SLOTS(IQXDBTable, &IQXDBTable::Reserved3, &IQXDBTable::Reserved4, &IQXDBTable::Insert,
               &IQXDBTable::Select, &IQXDBTable::SelectFirst, &IQXDBTable::Update,
               &IQXDBTable::Delete, &IQXDBTable::SelectInt64);
QX_CHECK_SLOTS(IQXDBResultSet, &IQXDBResultSet::Reserved3, &IQXDBResultSet::HasMore,
               &IQXDBResultSet::Reserved5, &IQXDBResultSet::Reserved6, &IQXDBResultSet::Reserved7,
               &IQXDBResultSet::Reserved8, &IQXDBResultSet::Reserved9, &IQXDBResultSet::Reserved10,
               &IQXDBResultSet::Reserved11, &IQXDBResultSet::NextRow);
QX_CHECK_SLOTS(IQXDBRow, &IQXDBRow::Reserved3, &IQXDBRow::GetInt64, &IQXDBRow::GetDouble,
               &IQXDBRow::Reserved6, &IQXDBRow::GetText);
QX_CHECK_SLOTS(IQXDBCondition, &IQXDBCondition::Reserved3, &IQXDBCondition::Reserved4,
               &IQXDBCondition::Reserved5, &IQXDBCondition::WhereDouble,
               &IQXDBCondition::WhereInt64, &IQXDBCondition::WhereTest);
// The list begins at Reserved9 because the inherited slots 3 to 8 are covered by the
// IQXDBCondition check above, and slots 0 to 2 by the one for IUnknown.
QX_CHECK_SLOTS(IQXDBFilter, &IQXDBFilter::Reserved9, &IQXDBFilter::Reserved10,
               &IQXDBFilter::Reserved11, &IQXDBFilter::Reserved12, &IQXDBFilter::Reserved13,
               &IQXDBFilter::Reserved14, &IQXDBFilter::Reserved15, &IQXDBFilter::Reserved16,
               &IQXDBFilter::Reserved17, &IQXDBFilter::JoinText, &IQXDBFilter::Reserved19,
               &IQXDBFilter::JoinDouble, &IQXDBFilter::Reserved21, &IQXDBFilter::JoinTest);
QX_CHECK_SLOTS(IQXDBSortOrder, &IQXDBSortOrder::Reserved3, &IQXDBSortOrder::AddSortColumn);
