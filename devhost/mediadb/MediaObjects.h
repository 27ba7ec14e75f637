// The media database's objects behind the host interfaces: the database,
// library list and iterator, library, table, result set, row, condition
// (also the filter) and sort.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "devhost/mediadb/MediaStore.h"
#include "host/Host.h"

namespace devhost {
namespace mediadb {

// Private ids: the C++ object behind a condition or sort this host made
// (answered only by these objects; a foreign object yields nothing).
constexpr QXGUID kIID_MediaDbCondition =
    QX_GUID(0xD3E000A1, 0x5A1C, 0x4C7B, 0x9E, 0x21, 0x6B, 0x0D, 0x44, 0x7A, 0x10, 0xA1);
constexpr QXGUID kIID_MediaDbSort =
    QX_GUID(0xD3E000A2, 0x5A1C, 0x4C7B, 0x9E, 0x21, 0x6B, 0x0D, 0x44, 0x7A, 0x10, 0xA2);
constexpr QXGUID kIID_MediaDbDatabase =
    QX_GUID(0xD3E000A3, 0x5A1C, 0x4C7B, 0x9E, 0x21, 0x6B, 0x0D, 0x44, 0x7A, 0x10, 0xA3);

// New objects, each with one reference for the caller.
// log receives the lines about refused terms (null: MediaDbLog).
IQXDBFilter* NewCondition(LogFn log = nullptr);
IUnknown* NewSort(LogFn log = nullptr);
// A database bound to store from the start (Initialize then only announces).
IQXMediaDatabase* NewMediaDatabase(std::shared_ptr<MediaStore> store);

// The clauses of a condition made by this host; null for any other object.
const std::vector<Clause>* ClausesOf(IUnknown* condition);
// The sort keys of a sort made by this host; null for any other object.
const std::vector<SortKey>* SortKeysOf(IUnknown* sort);

// Reads the typed entries of a value map into column values. Provided by the
// glue to the devhost value map; fails for a map this host did not make.
HRESULT ReadColumnValues(IQXValueMap* values, std::vector<ColumnValue>* out, const LogFn& log);

// Finds the store for the context given to Initialize. Provided by the glue
// to the devhost HostContext.
std::shared_ptr<MediaStore> StoreForContext(IUnknown* context);

}  // namespace mediadb
}  // namespace devhost

namespace devhost {
namespace mediadb {
// The host log line for media database messages ("mediadb: ..."). Provided by
// the glue to the devhost log.
void MediaDbLog(const std::string& line);
// Sends media database log lines to sink instead (tests); null restores the
// host log. Returns the previous sink.
LogFn SetLogSink(LogFn sink);
}  // namespace mediadb
}  // namespace devhost

namespace devhost {
class ObjectFactory;
namespace mediadb {
// Registers the condition (CLSID_QXDBCondition) and sort (CLSID_QXDBSort)
// classes, and the media database class (CLSID_QXMediaDatabase): a database
// created from the factory finds its store through the context given to
// Initialize.
void RegisterMediaDatabaseClasses(ObjectFactory& factory);
}  // namespace mediadb
}  // namespace devhost
