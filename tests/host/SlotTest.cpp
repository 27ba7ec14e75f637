// Every table of operations, slot by slot: a probe object records which
// operation a call through the raw table reaches, and each slot must land in
// the operation the host binary interface puts there. The lists below are
// written from docs/host-interfaces.md, not from the declarations.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cloud/IQXPlaceResponse.h"
#include "cloud/IQXWherewit.h"
#include "host/Host.h"
#include "support/IQXURL.h"

namespace {

// One macro body serves operations with different results: R() value-initialises, giving 0 for
// HRESULT, ULONG and the integer types and a null pointer for char*. CHECK_SLOT discards the
// result; only the recorded slot number counts.
template <class R>
R Zero() {
  return R();
}

// Calls entry n of an object's table with the given signature.
template <class Sig>
struct Slot;
// Splits a function type into its result and parameter types. CHECK_SLOT writes the two list
// columns side by side, so HRESULT and (const char*, uint32_t*) become the one type HRESULT(const
// char*, uint32_t*), which matches here with R = HRESULT and A = const char*, uint32_t*. The
// primary template has no body, so using it with anything but a function type fails to compile.
template <class R, class... A>
struct Slot<R(A...)> {
  struct Caller {
    void* object;
    int n;
    // A is fixed by the signature and not deduced from the call, so the list's literals are
    // converted on entry: nullptr takes the pointer type of its parameter and 1 the width of an
    // int64_t. The raw call below therefore passes exactly the types the operation receives.
    R operator()(A... args) const {
      // The object is spelled out as an ordinary first argument in place of this. That matches a
      // virtual member call only where the platform's C++ calling convention passes this in the
      // same way; the language itself does not promise it, nor the table layout read on the next
      // line.
      typedef R(QXCALL * Entry)(void*, A...);
      // The first pointer-sized word of the object is taken as the address of its table, and entry
      // n lies n pointers into that. This needs a pointer to the interface part of the object,
      // which is why the probe is cast to Interface* before it becomes a void*.
      void** table = *reinterpret_cast<void***>(object);
      return reinterpret_cast<Entry>(table[n])(object, args...);
    }
  };
  static Caller At(void* object, int n) { return Caller{object, n}; }
};

// X(slot, result, operation, parameter types, arguments)
#define DEFINE_SLOT(n, R, name, params, args) \
  R QXCALL name params override {             \
    last = n;                                 \
    return Zero<R>();                         \
  }
// last goes back to -1, which is no slot number, so a call that records nothing cannot pass on the
// previous result. If a header had operations 3 and 4 the wrong way round, the call through entry
// 3 would reach the operation defined with 4, last would be 4, and the check would fail with the
// name expected at 3. EXPECT_EQ lets the remaining slots still be checked.
#define CHECK_SLOT(n, R, name, params, args) \
  probe.last = -1;                           \
  Slot<R params>::At(object, n) args;        \
  EXPECT_EQ(probe.last, n) << "slot " << n << " should be " #name;
// Reserved entries are probed like the others. The name is built from the number, so RSV(X, 5)
// demands a declared HRESULT Reserved5() in the interface, and a filler that a header leaves out
// or misnumbers stops the build. X is passed on, so the same line serves both DEFINE_SLOT and
// CHECK_SLOT.
#define RSV(X, n) X(n, HRESULT, Reserved##n, (), ())

// clang-format off
#define UNKNOWN_SLOTS(X)                                                           \
  X(0, HRESULT, QueryInterface, (const QXGUID&, void**), (IUnknown::iid, nullptr)) \
  X(1, ULONG, AddRef, (), ())                                                      \
  X(2, ULONG, Release, (), ())

// Host services.
#define OBJECT_FACTORY(X) \
  X(3, HRESULT, CreateObject, (const QXGUID&, void**), (IUnknown::iid, nullptr))
// The numbers have to run without a gap, since each entry stands for one pointer in the table.
// GetNameById is found at 27 only because the fifteen reserved entries 12 to 26 come before it. To
// turn a reserved entry into a real operation, replace its RSV in place and leave the other
// numbers alone.
#define PROPERTY_REGISTRY(X)                                                                      \
  X(3, HRESULT, CreateWatch, (IQXPropertyWatch**), (nullptr))                                     \
  X(4, uint32_t, AddComposite, (const char*), ("a"))                                              \
  RSV(X, 5)                                                                                       \
  X(6, HRESULT, GetIntegerByName, (const char*, uint32_t*), ("a", nullptr))                       \
  RSV(X, 7)                                                                                       \
  RSV(X, 8) RSV(X, 9) RSV(X, 10)                                                                  \
      X(11, HRESULT, GetStringByName, (const char*, IQXByteBuffer**), ("a", nullptr)) RSV(X, 12)  \
          RSV(X, 13) RSV(X, 14) RSV(X, 15) RSV(X, 16) RSV(X, 17) RSV(X, 18) RSV(X, 19) RSV(X, 20) \
              RSV(X, 21) RSV(X, 22) RSV(X, 23) RSV(X, 24) RSV(X, 25) RSV(X, 26)                   \
                  X(27, HRESULT, GetNameById, (uint32_t, IQXByteBuffer**), (1u, nullptr))         \
                      X(28, uint32_t, GetIdByName, (const char*), ("a"))
#define PROPERTY_WATCH(X)                                        \
  X(3, HRESULT, SetResponse, (IQXPropWatchResponse*), (nullptr)) \
  RSV(X, 4) RSV(X, 5) X(6, HRESULT, WatchId, (uint32_t), (1u))
#define SCHEDULER(X)                                                      \
  X(3, uint32_t, ScheduleAfter, (IQXCallback*, uint32_t), (nullptr, 10u)) \
  RSV(X, 4) X(5, HRESULT, Cancel, (uint32_t), (1u))
#define BYTE_BUFFER(X)                                            \
  RSV(X, 3)                                                       \
  X(4, HRESULT, SetBytes, (const void*, uint32_t), (nullptr, 0u)) \
  X(5, HRESULT, SetSize, (uint32_t), (0u))                        \
  X(6, uint32_t, GetSize, (), ())                                 \
  X(7, char*, GetBytes, (), ())
// Serves as the whole table of IQXValues and as the base part of IQXValues2. Integers take slots 3
// to 6, buffers 7 to 10 and strings 11 to 14, each group with its set, get, first and next in that
// order, except that the buffers' second slot, 8, is reserved.
#define VALUES(X)                                                                     \
  X(3, HRESULT, SetInteger, (const char*, uint32_t), ("a", 1u))                       \
  X(4, HRESULT, GetInteger, (const char*, uint32_t*), ("a", nullptr))                 \
  X(5, HRESULT, GetFirstInteger, (const char**, uint32_t*), (nullptr, nullptr))       \
  X(6, HRESULT, GetNextInteger, (const char**, uint32_t*), (nullptr, nullptr))        \
  X(7, HRESULT, SetBuffer, (const char*, IQXByteBuffer*), ("a", nullptr))             \
  RSV(X, 8)                                                                           \
  X(9, HRESULT, GetFirstBuffer, (const char**, IQXByteBuffer**), (nullptr, nullptr))  \
  X(10, HRESULT, GetNextBuffer, (const char**, IQXByteBuffer**), (nullptr, nullptr))  \
  X(11, HRESULT, SetString, (const char*, IQXByteBuffer*), ("a", nullptr))            \
  X(12, HRESULT, GetString, (const char*, IQXByteBuffer**), ("a", nullptr))           \
  X(13, HRESULT, GetFirstString, (const char**, IQXByteBuffer**), (nullptr, nullptr)) \
  X(14, HRESULT, GetNextString, (const char**, IQXByteBuffer**), (nullptr, nullptr))
// Continues the numbering of VALUES at 15, because a derived interface's new operations follow
// those of its base in the same table. A slot added to the end of VALUES would collide with this
// list and change the check of both interfaces.
#define VALUES2(X)                                                                          \
  X(15, HRESULT, SetObject, (const char*, IUnknown*), ("a", nullptr))                       \
  RSV(X, 16) X(17, HRESULT, GetFirstObject, (const char**, IUnknown**), (nullptr, nullptr)) \
      X(18, HRESULT, GetNextObject, (const char**, IUnknown**), (nullptr, nullptr))
// Shared by IQXValueMap and IQXDBValues, so a change here applies to both. The setters stand nine
// slots above the getter of the same type: 4 and 13 for int64_t, 5 and 14 for double, 7 and 16 for
// text.
#define VALUE_MAP(X)                                                                         \
  RSV(X, 3)                                                                                  \
  X(4, HRESULT, GetInt64, (const char*, int64_t*), ("a", nullptr))                           \
  X(5, HRESULT, GetDouble, (const char*, double*), ("a", nullptr))                           \
  RSV(X, 6)                                                                                  \
  X(7, HRESULT, GetText, (const char*, const char**), ("a", nullptr))                        \
  RSV(X, 8)                                                                                  \
  RSV(X, 9) RSV(X, 10) RSV(X, 11) RSV(X, 12)                                                 \
      X(13, HRESULT, SetInt64, (const char*, int64_t), ("a", 1))                             \
          X(14, HRESULT, SetDouble, (const char*, double), ("a", 1.5))                       \
              X(15, HRESULT, SetBool, (const char*, int32_t), ("a", 1))                      \
                  X(16, HRESULT, SetText, (const char*, const char*), ("a", "b")) RSV(X, 17) \
                      X(18, HRESULT, SetNull, (const char*), ("a"))
#define CLOUD_ERROR_SINK(X) \
  X(3, HRESULT, CloudRequestFailed, (HRESULT, IQXValues*), (QX_E_FAIL, nullptr))
// Fills a list position that has nothing to add: it ignores X and expands to nothing. IUnknown and
// IQXContextService pass it twice, so their tables are checked for slots 0 to 2 alone, and a
// further pure operation in either would leave the probe abstract and stop the build.
#define NO_SLOTS(X)

// Media database.
#define MEDIA_DATABASE(X)                                                \
  X(3, HRESULT, Initialize, (IUnknown*), (nullptr))                      \
  X(4, HRESULT, Close, (), ())                                           \
  X(5, HRESULT, OpenLibrary, (int64_t, IQXMediaLibrary**), (1, nullptr)) \
  RSV(X, 6)                                                              \
  RSV(X, 7) RSV(X, 8) RSV(X, 9) X(10, HRESULT, GetLibraries, (IQXMediaLibraryList**), (nullptr))
#define LIBRARY_LIST(X)                                                                        \
  RSV(X, 3)                                                                                    \
  RSV(X, 4) RSV(X, 5) RSV(X, 6) RSV(X, 7) RSV(X, 8) RSV(X, 9) RSV(X, 10) RSV(X, 11) RSV(X, 12) \
      RSV(X, 13) X(14, HRESULT, CreateIterator, (IQXMediaLibraryIterator**), (nullptr))
#define LIBRARY_ITERATOR(X)                       \
  X(3, int32_t, IsValid, (), ())                  \
  RSV(X, 4) X(5, HRESULT, Next, (), ()) RSV(X, 6) \
      X(7, HRESULT, GetCurrent, (IQXMediaLibrary**), (nullptr))
#define MEDIA_LIBRARY(X)                                                                        \
  RSV(X, 3)                                                                                     \
  X(4, HRESULT, GetId, (int64_t*), (nullptr)) RSV(X, 5) RSV(X, 6) RSV(X, 7) RSV(X, 8) RSV(X, 9) \
      X(10, HRESULT, GetTable, (const char*, IQXDBTable**), ("files", nullptr))
#define DB_TABLE(X)                                                                         \
  RSV(X, 3)                                                                                 \
  RSV(X, 4) X(5, HRESULT, Insert, (IQXDBValues*, void*, int32_t), (nullptr, nullptr, 2))    \
      X(6, HRESULT, Select, (IQXDBResultSet**, IQXDBFilter*, IQXDBSortOrder*),              \
        (nullptr, nullptr, nullptr))                                                        \
          X(7, HRESULT, SelectFirst, (IQXDBRow**, IQXDBFilter*), (nullptr, nullptr))        \
              X(8, HRESULT, Update, (IQXDBValues*, IQXDBFilter*), (nullptr, nullptr))       \
                  X(9, HRESULT, Delete, (IQXDBFilter*), (nullptr))                          \
                      X(10, HRESULT, SelectInt64, (int64_t*, const char*, IQXDBCondition*), \
                        (nullptr, "a", nullptr))
#define RESULT_SET(X)                                                                         \
  RSV(X, 3)                                                                                   \
  X(4, int32_t, HasMore, (), ()) RSV(X, 5) RSV(X, 6) RSV(X, 7) RSV(X, 8) RSV(X, 9) RSV(X, 10) \
      RSV(X, 11) X(12, HRESULT, NextRow, (IQXDBRow**), (nullptr))
#define DB_ROW(X)                                                  \
  RSV(X, 3)                                                        \
  X(4, HRESULT, GetInt64, (const char*, int64_t*), ("a", nullptr)) \
  X(5, HRESULT, GetDouble, (const char*, double*), ("a", nullptr)) \
  RSV(X, 6)                                                        \
  X(7, HRESULT, GetText, (const char*, const char**), ("a", nullptr))
// Used twice: alone for IQXDBCondition and as the base part of IQXDBFilter. It ends at 8 and
// DB_FILTER picks up at 9, so a slot appended here has to move that list too.
#define DB_CONDITION(X)                                                                         \
  RSV(X, 3)                                                                                     \
  RSV(X, 4) RSV(X, 5) X(6, HRESULT, WhereDouble, (const char*, int32_t, double), ("a", 0, 1.5)) \
      X(7, HRESULT, WhereInt64, (const char*, int32_t, int64_t), ("a", 0, 1))                   \
          X(8, HRESULT, WhereTest, (const char*, int32_t), ("a", 8))
// Cannot stand alone: it starts at 9 and needs DB_CONDITION in front. JoinDouble and JoinTest take
// the parameters of WhereDouble and WhereTest with a uint32_t ahead of them. Argument values such
// as 19 and 8 only have to convert to the parameter types, because the probe never reads them.
#define DB_FILTER(X)                                                                              \
  RSV(X, 9)                                                                                       \
  RSV(X, 10) RSV(X, 11) RSV(X, 12) RSV(X, 13) RSV(X, 14) RSV(X, 15) RSV(X, 16) RSV(X, 17)         \
      X(18, HRESULT, JoinText, (uint32_t, const char*, int32_t, const char*), (1u, "a", 19, "b")) \
          RSV(X, 19) X(20, HRESULT, JoinDouble, (uint32_t, const char*, int32_t, double),         \
                       (1u, "a", 0, 1.5)) RSV(X, 21)                                              \
              X(22, HRESULT, JoinTest, (uint32_t, const char*, int32_t), (1u, "a", 8))
#define SORT_ORDER(X) RSV(X, 3) X(4, HRESULT, AddSortColumn, (const char*, int32_t), ("a", 1))

// Network file system.
#define PLUGIN_LOCATOR(X)                                                                         \
  RSV(X, 3)                                                                                       \
  RSV(X, 4) RSV(X, 5) RSV(X, 6) RSV(X, 7) RSV(X, 8) RSV(X, 9) RSV(X, 10) RSV(X, 11) X(            \
      12, HRESULT, FindPlugin,                                                                    \
      (const char*, const char*, const char*, const char*, const char*, const char*, IUnknown**), \
      ("a", "b", nullptr, nullptr, nullptr, nullptr, nullptr))
#define FILE_FACTORY(X) RSV(X, 3) RSV(X, 4) X(5, HRESULT, CreateFileObject, (IUnknown**), (nullptr))
#define FILE_ACCESS(X)                                                            \
  X(3, HRESULT, Open, (uint32_t, IQXFileResponse*), (1u, nullptr))                \
  RSV(X, 4) X(5, HRESULT, Close, (), ()) X(6, HRESULT, Read, (uint32_t), (4096u)) \
      X(7, HRESULT, Write, (IQXByteBuffer*), (nullptr)) RSV(X, 8)                 \
          X(9, HRESULT, SetHint, (uint32_t), (1u))
#define FILE_STAT_QUERY(X) X(3, HRESULT, Stat, (IQXFileStatResponse*), (nullptr))
#define REQUEST_HOLDER(X)                                 \
  X(3, HRESULT, SetRequest, (IQXRequestInfo*), (nullptr)) \
  X(4, HRESULT, GetRequest, (IQXRequestInfo**), (nullptr))
#define REQUEST_INFO(X)                                                           \
  X(3, HRESULT, SetRequestHeaders, (IQXValues*), (nullptr))                       \
  RSV(X, 4) RSV(X, 5) X(6, HRESULT, GetResponseHeaders, (IQXValues**), (nullptr)) \
      X(7, HRESULT, SetURL, (const char*), ("u")) X(8, HRESULT, GetURL, (const char**), (nullptr))
#define HTTP_OBJECT_REUSE(X)          \
  X(3, HRESULT, PrepareReuse, (), ()) \
  X(4, HRESULT, Reopen, (const char*, IQXValues*, uint32_t), ("u", nullptr, 0u))
#define REQUEST_TIMEOUT(X) \
  RSV(X, 3) RSV(X, 4) RSV(X, 5) X(6, HRESULT, SetTimeout, (uint32_t), (30u))

// Interfaces the plug-in offers.
#define PLUGIN(X)                                                                                \
  X(3, HRESULT, DescribePlugin, (int32_t*, const char**, const char**, const char**, uint32_t*), \
    (nullptr, nullptr, nullptr, nullptr, nullptr))                                               \
  X(4, HRESULT, AttachContext, (IUnknown*), (nullptr))
#define CALLBACK_RUN(X) X(3, HRESULT, Run, (), ())
#define PROP_WATCH_RESPONSE(X)                                                  \
  X(3, HRESULT, PropertyAdded, (uint32_t, uint32_t, uint32_t), (1u, 2u, 3u))    \
  X(4, HRESULT, PropertyModified, (uint32_t, uint32_t, uint32_t), (1u, 2u, 3u)) \
  X(5, HRESULT, PropertyDeleted, (uint32_t, uint32_t), (1u, 3u))
#define FILE_RESPONSE(X)                                               \
  X(3, HRESULT, OpenComplete, (HRESULT), (0))                          \
  X(4, HRESULT, CloseComplete, (HRESULT), (0))                         \
  X(5, HRESULT, ReadComplete, (HRESULT, IQXByteBuffer*), (0, nullptr)) \
  X(6, HRESULT, WriteComplete, (HRESULT), (0))                         \
  X(7, HRESULT, SeekComplete, (HRESULT), (0))
#define FILE_STAT_RESPONSE(X)                                                              \
  X(3, HRESULT, StatComplete, (HRESULT, uint64_t, uint32_t, uint32_t, uint32_t, uint32_t), \
    (0, 5u, 0u, 0u, 0u, 0u))
#define PLACE_RESPONSE(X)                                                 \
  X(3, HRESULT, PlaceResolved, (IQXValueMap*), (nullptr))                 \
  X(4, HRESULT, PlaceFailed, (HRESULT, IQXValues*), (QX_E_FAIL, nullptr)) \
  X(5, HRESULT, ResponseHeaders, (IQXValues*), (nullptr))
// ResolvePlace mixes two doubles with a pointer. Many calling conventions pass floating-point
// values in registers of their own, so the raw entry type must name them as double; the signature
// column supplies that.
#define WHEREWIT(X)                                                          \
  X(3, HRESULT, Init, (IUnknown*, const char*, IQXPlaceResponse*, uint32_t), \
    (nullptr, "u", nullptr, 30u))                                            \
  X(4, HRESULT, Reset, (), ())                                               \
  X(5, HRESULT, Close, (), ())                                               \
  X(6, HRESULT, SetRequestHeaders, (IQXValues*), (nullptr))                  \
  X(7, HRESULT, ResolvePlace, (double, double, const char*), (45.75, 4.85, "fr"))
// No slot is reserved here: 3 to 17 are all named. The two counts, 7 and 16, return int32_t while
// the texts return uint32_t, since a negative count is a possible answer (the parser's fuzz test
// looks for -1 from GetPathSegmentCount). The null out-pointers do no harm because the probe's
// bodies never write through them.
#define URL(X)                                                            \
  X(3, uint32_t, GetHost, (const char**), (nullptr))                      \
  X(4, uint32_t, GetPort, (const char**), (nullptr))                      \
  X(5, uint32_t, GetURL, (const char**), (nullptr))                       \
  X(6, uint32_t, GetUnescapedURL, (const char**), (nullptr))              \
  X(7, int32_t, GetPathSegmentCount, (), ())                              \
  X(8, uint32_t, GetPathSegment, (uint32_t, const char**), (0u, nullptr)) \
  X(9, uint32_t, GetPath, (const char**), (nullptr))                      \
  X(10, uint32_t, GetResource, (const char**), (nullptr))                 \
  X(11, uint32_t, GetRawPath, (const char**), (nullptr))                  \
  X(12, uint32_t, GetRawResource, (const char**), (nullptr))              \
  X(13, uint32_t, GetResourceName, (const char**), (nullptr))             \
  X(14, uint32_t, GetExtension, (const char**), (nullptr))                \
  X(15, uint32_t, GetQuery, (const char**), (nullptr))                    \
  X(16, int32_t, GetQueryParamCount, (), ())                              \
  X(17, uint32_t, GetQueryParam, (uint32_t, const char**), (0u, nullptr))

// clang-format on

// A probe for an interface whose table is the concatenation of the lists
// (base interface first), and the check of every slot through it.
#define CHECK_INTERFACE(Interface, LIST, MORE)                       \
  {                                                                  \
    struct Probe final : Interface {                                 \
      int last = -1;                                                 \
      UNKNOWN_SLOTS(DEFINE_SLOT) LIST(DEFINE_SLOT) MORE(DEFINE_SLOT) \
    } probe;                                                         \
    SCOPED_TRACE(#Interface);                                        \
    void* object = static_cast<Interface*>(&probe);                  \
    UNKNOWN_SLOTS(CHECK_SLOT) LIST(CHECK_SLOT) MORE(CHECK_SLOT)      \
  }

// Each expansion is a block with braces of its own, so the names Probe, probe and object can recur
// and nothing has to separate one from the next. The build does half of the check: override
// rejects a list entry the interface does not declare, and a pure operation missing from the list
// leaves Probe abstract. What remains for the calls at run time is the order of the table.
TEST(InterfaceSlots, HostServices){
    CHECK_INTERFACE(IUnknown, NO_SLOTS, NO_SLOTS) CHECK_INTERFACE(IQXObjectFactory, OBJECT_FACTORY,
                                                                  NO_SLOTS)
        CHECK_INTERFACE(IQXPropertyRegistry, PROPERTY_REGISTRY,
                        NO_SLOTS) CHECK_INTERFACE(IQXPropertyWatch, PROPERTY_WATCH, NO_SLOTS)
            CHECK_INTERFACE(IQXCallbackScheduler, SCHEDULER,
                            NO_SLOTS) CHECK_INTERFACE(IQXEventScheduler, SCHEDULER, NO_SLOTS)
                CHECK_INTERFACE(IQXByteBuffer, BYTE_BUFFER, NO_SLOTS)
                    CHECK_INTERFACE(IQXValues, VALUES, NO_SLOTS)
                        CHECK_INTERFACE(IQXValues2, VALUES, VALUES2)
                            CHECK_INTERFACE(IQXValueMap, VALUE_MAP, NO_SLOTS)
                                CHECK_INTERFACE(IQXDBValues, VALUE_MAP, NO_SLOTS)
                                    CHECK_INTERFACE(IQXCloudErrorSink, CLOUD_ERROR_SINK, NO_SLOTS)
                                        CHECK_INTERFACE(IQXContextService, NO_SLOTS, NO_SLOTS)}

// IQXDBFilter passes DB_CONDITION as its base and DB_FILTER as its own part, so its slots run 0 to
// 2, 3 to 8 and 9 to 22. The order in which a probe defines its overrides does not matter: the
// interface's declarations fix the table, and the numbers in the list say what is expected there.
TEST(InterfaceSlots, MediaDatabase){
    CHECK_INTERFACE(IQXMediaDatabase, MEDIA_DATABASE, NO_SLOTS)
        CHECK_INTERFACE(IQXMediaLibraryList, LIBRARY_LIST, NO_SLOTS)
            CHECK_INTERFACE(IQXMediaLibraryIterator, LIBRARY_ITERATOR, NO_SLOTS)
                CHECK_INTERFACE(IQXMediaLibrary, MEDIA_LIBRARY, NO_SLOTS)
                    CHECK_INTERFACE(IQXDBTable, DB_TABLE, NO_SLOTS)
                        CHECK_INTERFACE(IQXDBResultSet, RESULT_SET, NO_SLOTS)
                            CHECK_INTERFACE(IQXDBRow, DB_ROW, NO_SLOTS)
                                CHECK_INTERFACE(IQXDBCondition, DB_CONDITION, NO_SLOTS)
                                    CHECK_INTERFACE(IQXDBFilter, DB_CONDITION, DB_FILTER)
                                        CHECK_INTERFACE(IQXDBSortOrder, SORT_ORDER, NO_SLOTS)}

// The trace with the interface's name is needed to place a failure: "slot 3 should be Reserved3"
// could come from IQXPluginLocator, IQXFileFactory or IQXRequestTimeout in this test alone.
TEST(InterfaceSlots, NetworkFileSystem){
    CHECK_INTERFACE(IQXPluginLocator, PLUGIN_LOCATOR, NO_SLOTS)
        CHECK_INTERFACE(IQXFileFactory, FILE_FACTORY, NO_SLOTS)
            CHECK_INTERFACE(IQXFileAccess, FILE_ACCESS, NO_SLOTS)
                CHECK_INTERFACE(IQXFileStatQuery, FILE_STAT_QUERY, NO_SLOTS)
                    CHECK_INTERFACE(IQXRequestHolder, REQUEST_HOLDER, NO_SLOTS)
                        CHECK_INTERFACE(IQXRequestInfo, REQUEST_INFO, NO_SLOTS)
                            CHECK_INTERFACE(IQXHTTPObjectReuse, HTTP_OBJECT_REUSE, NO_SLOTS)
                                CHECK_INTERFACE(IQXRequestTimeout, REQUEST_TIMEOUT, NO_SLOTS)}

// None of these tables has a reserved entry, so two declarations of the same interface swapped in
// a header still compile and show up here as two failures, one for each slot.
TEST(InterfaceSlots, PluginInterfaces){
    CHECK_INTERFACE(IQXPlugin, PLUGIN, NO_SLOTS)
        CHECK_INTERFACE(IQXCallback, CALLBACK_RUN, NO_SLOTS)
            CHECK_INTERFACE(IQXPropWatchResponse, PROP_WATCH_RESPONSE, NO_SLOTS)
                CHECK_INTERFACE(IQXFileResponse, FILE_RESPONSE, NO_SLOTS)
                    CHECK_INTERFACE(IQXFileStatResponse, FILE_STAT_RESPONSE, NO_SLOTS)
                        CHECK_INTERFACE(IQXPlaceResponse, PLACE_RESPONSE, NO_SLOTS)
                            CHECK_INTERFACE(IQXWherewit, WHEREWIT, NO_SLOTS)
                                CHECK_INTERFACE(IQXURL, URL, NO_SLOTS)}

// Prints the id in the usual braced form with upper-case digits, so the wanted strings must be
// upper case as well. The first two bytes of Data4 form the fourth group and the other six the
// last: C0 00 and then 00 00 00 00 00 46 give C000-000000000046.
std::string Text(const QXGUID& g) {
  // The text takes 38 characters, 32 digits, four dashes and two braces, so with its terminator it
  // fills 39 of the 40 bytes.
  char out[40];
  std::snprintf(out, sizeof out, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return out;
}

// Interfaces are looked up by comparing ids, so a wrong digit would leave the slot tests passing
// and show only as a refused QueryInterface. Each id is therefore compared with a text written out
// separately from its declaration.
TEST(InterfaceIds, MatchTheBinaryInterface) {
  // Equal texts in two rows are no slip: IQXValues, IQXValueMap and IQXDBCondition each share
  // their id with the class id of the matching name. That is no general rule, as CLSID_QXDBSort
  // differs from IQXDBSortOrder. A matching first group proves nothing either: IQXPluginLocator
  // and IQXFileResponse both begin with 00000201 and differ after it.
  const struct {
    const char* name;
    const QXGUID& id;
    const char* want;
  } ids[] = {
      {"IUnknown", IUnknown::iid, "{00000000-0000-0000-C000-000000000046}"},
      {"IQXObjectFactory", IQXObjectFactory::iid, "{00000000-0901-11D1-8B06-00A024406D59}"},
      {"IQXPropertyRegistry", IQXPropertyRegistry::iid, "{00000600-0901-11D1-8B06-00A024406D59}"},
      {"IQXCallbackScheduler", IQXCallbackScheduler::iid, "{00000120-0901-11D1-8B06-00A024406D59}"},
      {"IQXEventScheduler", IQXEventScheduler::iid, "{00000101-0901-11D1-8B06-00A024406D59}"},
      {"CLSID_QXByteBuffer", CLSID_QXByteBuffer, "{00001300-0901-11D1-8B06-00A024406D59}"},
      {"IQXValues", IQXValues::iid, "{00001302-0901-11D1-8B06-00A024406D59}"},
      {"CLSID_QXValues", CLSID_QXValues, "{00001302-0901-11D1-8B06-00A024406D59}"},
      {"IQXValues2", IQXValues2::iid, "{7AE64D81-C5AB-4B0A-94F2-B4D6DD2BDA7A}"},
      {"IQXValueMap", IQXValueMap::iid, "{5A2929E3-77D6-44AE-A1FD-116DE6594C68}"},
      {"CLSID_QXValueMap", CLSID_QXValueMap, "{5A2929E3-77D6-44AE-A1FD-116DE6594C68}"},
      {"IQXDBValues", IQXDBValues::iid, "{9E459A67-F805-444C-A039-D1F97794D5D5}"},
      {"IQXCloudErrorSink", IQXCloudErrorSink::iid, "{59A97567-DBA6-4511-850A-8A20D43859F2}"},
      {"IQXContextService", IQXContextService::iid, "{00000005-0901-11D1-8B06-00A024406D59}"},
      {"CLSID_QXMediaDatabase", CLSID_QXMediaDatabase, "{89100698-9580-4C94-B7F3-4FDD36C48B0A}"},
      {"IQXDBCondition", IQXDBCondition::iid, "{B42BEA07-A037-40AC-B3C1-706C8C316C24}"},
      {"CLSID_QXDBCondition", CLSID_QXDBCondition, "{B42BEA07-A037-40AC-B3C1-706C8C316C24}"},
      {"IQXDBFilter", IQXDBFilter::iid, "{24663F93-AC04-435B-A363-444D32A4BBAC}"},
      {"IQXDBSortOrder", IQXDBSortOrder::iid, "{EC1CA338-DC7E-4034-BE47-4890E77B7CD1}"},
      {"CLSID_QXDBSort", CLSID_QXDBSort, "{CDCDBECC-1BAD-4D77-883A-D320761CEA92}"},
      {"IQXPluginLocator", IQXPluginLocator::iid, "{00000201-B4C8-11D0-9995-00A0248DA5F0}"},
      {"IQXFileFactory", IQXFileFactory::iid, "{00000202-0901-11D1-8B06-00A024406D59}"},
      {"IQXFileAccess", IQXFileAccess::iid, "{00000200-0901-11D1-8B06-00A024406D59}"},
      {"IQXFileStatQuery", IQXFileStatQuery::iid, "{00000205-0901-11D1-8B06-00A024406D59}"},
      {"IQXRequestHolder", IQXRequestHolder::iid, "{00000212-0901-11D1-8B06-00A024406D59}"},
      {"CLSID_QXRequestInfo", CLSID_QXRequestInfo, "{00000213-0901-11D1-8B06-00A024406D59}"},
      {"IQXHTTPObjectReuse", IQXHTTPObjectReuse::iid, "{13416E8B-8EDD-4FF9-8DAF-C5BFBE3238A5}"},
      {"IQXRequestTimeout", IQXRequestTimeout::iid, "{950A6ED6-36D5-11D2-8F78-0060083BE561}"},
      {"IQXPlugin", IQXPlugin::iid, "{00000C00-0901-11D1-8B06-00A024406D59}"},
      {"IQXCallback", IQXCallback::iid, "{00000100-0901-11D1-8B06-00A024406D59}"},
      {"IQXPropWatchResponse", IQXPropWatchResponse::iid, "{00000602-0901-11D1-8B06-00A024406D59}"},
      {"IQXFileResponse", IQXFileResponse::iid, "{00000201-0901-11D1-8B06-00A024406D59}"},
      {"IQXFileStatResponse", IQXFileStatResponse::iid, "{00000206-0901-11D1-8B06-00A024406D59}"},
      {"IQXPlaceResponse", IQXPlaceResponse::iid, "{0889AD7A-D42E-4E00-92CF-7F731DA6F84F}"},
      {"IQXWherewit", IQXWherewit::iid, "{DB8C982A-D27E-48DD-82B9-CD1171FEE99C}"},
      {"IQXURL", IQXURL::iid, "{FE43C401-C3D2-4FFF-84CA-41E7749DCEAB}"},
  };
  // The left side is a std::string, so the characters are compared and not the pointers. A
  // mismatch prints both texts and the row's name, and the loop goes on to the next row.
  for (const auto& id : ids) EXPECT_EQ(Text(id.id), id.want) << id.name;
}

}  // namespace
