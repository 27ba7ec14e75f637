// Binds the media database to the rest of the development host: the value
// map it reads column values from, the host context it finds its store in,
// the host log, and the object factory it registers its classes with.
#include <cmath>
#include <cstdio>
#include <mutex>

#include "devhost/Values.h"
#include "devhost/mediadb/MediaObjects.h"

namespace devhost {
namespace mediadb {

namespace {
std::mutex g_logMutex;
LogFn g_logSink;
}  // namespace

LogFn SetLogSink(LogFn sink) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  LogFn old = std::move(g_logSink);
  g_logSink = std::move(sink);
  return old;
}

void MediaDbLog(const std::string& line) {
  LogFn sink;
  {
    std::lock_guard<std::mutex> lock(g_logMutex);
    sink = g_logSink;
  }
  if (sink) {
    sink(line);
    return;
  }
  std::fprintf(stderr, "mediadb: %s\n", line.c_str());
  std::fflush(stderr);
}

HRESULT ReadColumnValues(IQXValueMap* values, std::vector<ColumnValue>* out, const LogFn& log) {
  auto say = [&](const std::string& line) {
    if (log)
      log(line);
    else
      MediaDbLog(line);
  };
  ComPtr<ValueMap> map = ValueMap::From(values);
  if (!map) {
    say("refused values this host did not make");
    return QX_E_INVALIDARG;
  }
  // Entries already in *out are assigned over, so that their storage is
  // used again.
  const auto& entries = map->Entries();
  out->resize(entries.size());
  size_t n = 0;
  for (const ValueMap::Entry& e : entries) {
    ColumnValue& cv = (*out)[n++];
    cv.column.assign(e.name);
    cv.value.kind = Value::Kind::Null;
    switch (e.type) {
      case ValueMap::Type::kInt64:
      case ValueMap::Type::kBool:
        cv.value.kind = Value::Kind::Int;
        cv.value.i = e.i;
        break;
      case ValueMap::Type::kDouble:
        if (!std::isfinite(e.d)) {
          say("refused a non-finite number for column " + e.name);
          return QX_E_INVALIDARG;
        }
        cv.value.kind = Value::Kind::Real;
        cv.value.d = e.d;
        break;
      case ValueMap::Type::kText:
        cv.value.kind = Value::Kind::Text;
        cv.value.s.assign(e.text);
        break;
      case ValueMap::Type::kNull:
        break;
    }
  }
  return QX_S_OK;
}

}  // namespace mediadb
}  // namespace devhost

#include "devhost/ObjectFactory.h"

namespace devhost {
namespace mediadb {

void RegisterMediaDatabaseClasses(ObjectFactory& factory) {
  factory.Register(CLSID_QXDBCondition, [](void** out) -> HRESULT {
    *out = static_cast<IQXDBCondition*>(NewCondition());
    return *out ? QX_S_OK : QX_E_OUTOFMEMORY;
  });
  factory.Register(CLSID_QXDBSort, [](void** out) -> HRESULT {
    *out = NewSort();
    return *out ? QX_S_OK : QX_E_OUTOFMEMORY;
  });
  factory.Register(CLSID_QXMediaDatabase, [](void** out) -> HRESULT {
    *out = NewMediaDatabase(nullptr);
    return *out ? QX_S_OK : QX_E_OUTOFMEMORY;
  });
}

}  // namespace mediadb
}  // namespace devhost
