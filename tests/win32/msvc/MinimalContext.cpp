#include "MinimalContext.h"

#include "Runtime.h"

namespace minimal_context {
namespace {

// Every object below is static and constant-initialised (checked by the
// compiler): there is no C runtime to run constructors.
Record record;

// The references the plug-in holds on one host object.
struct Refs {
  // Label for failure messages, and the name ReferencesHeld reports.
  const char* name;
  // Starts at 0 because the host takes no reference of its own; any other value is owed by the
  // plug-in.
  unsigned int count;
};

// A plain increment, not an interlocked one, so calls must not overlap on several threads.
ULONG AddRefOf(Refs& refs) {
  return ++refs.count;
}

// Reaching 0 frees nothing, since the objects are static. The check comes first because
// decrementing 0 would wrap to 4294967295 and look like a huge number of held references.
ULONG ReleaseOf(Refs& refs) {
  if (refs.count == 0) {
    Line line;
    Fail(line.Text(refs.name).Text(": Release without a reference"));
  }
  return --refs.count;
}

// Being noreturn lets the RESERVED bodies end without returning an HRESULT.
[[noreturn]] void Reserved(const char* object, unsigned int slot) {
  Line line;
  Fail(line.Text(object).Text(": reserved slot ").Dec(slot).Text(" was called"));
}

// Must run before the out pointer is written, so that a bad one is reported with its object and
// slot. The size is that of the value to be stored: 8 bytes for GetId's Int64, 4 for an interface
// pointer.
void CheckOut(const char* object, const char* slot, const void* out, unsigned int bytes) {
  if (Writable(out, bytes)) return;
  Line line;
  Fail(line.Text(object)
           .Text("::")
           .Text(slot)
           .Text(": out pointer ")
           .Hex(reinterpret_cast<unsigned int>(out))
           .Text(" is neither on the stack nor in a live block"));
}

// Has to precede any comparison or message that reads the text.
void CheckText(const char* object, const char* slot, const char* text) {
  if (IsText(text)) return;
  Line line;
  Fail(line.Text(object)
           .Text("::")
           .Text(slot)
           .Text(": argument ")
           .Hex(reinterpret_cast<unsigned int>(text))
           .Text(" is not a text"));
}

// The plug-in hands over only its own objects: they live in blocks it took
// from the host's operators.
void CheckPluginObject(const char* object, const char* slot, const void* p) {
  // Null fails too. Only the first pointer-sized word is checked, which is where an object with
  // virtual methods keeps its table pointer.
  if (p && InLiveBlock(p, sizeof(void*))) return;
  Line line;
  Fail(line.Text(object)
           .Text("::")
           .Text(slot)
           .Text(": ")
           .Hex(reinterpret_cast<unsigned int>(p))
           .Text(" is not an object of the plug-in"));
}

// Gives an object its counter and the three Unknown methods. QueryInterface knows only
// kIidUnknown: asking the registry object for kIidPropertyRegistry gives kNoInterface, as that id
// is answered by the context. Storing this as void* works because each object has a single base
// chain, with Unknown at its start.
#define HOST_REFS(label)                                                   \
  Refs refs_{label, 0};                                                    \
  ULONG __stdcall AddRef() override {                                      \
    return AddRefOf(refs_);                                                \
  }                                                                        \
  ULONG __stdcall Release() override {                                     \
    return ReleaseOf(refs_);                                               \
  }                                                                        \
  HRESULT __stdcall QueryInterface(const Guid& iid, void** out) override { \
    CheckOut(label, "QueryInterface", out, sizeof(void*));                 \
    if (SameGuid(iid, kIidUnknown)) {                                      \
      *out = this;                                                         \
      AddRef();                                                            \
      return kOk;                                                          \
    }                                                                      \
    *out = nullptr;                                                        \
    return kNoInterface;                                                   \
  }

// Pastes the number into the method name: RESERVED("scheduler", 4) defines Reserved4. With
// override, a number that has no slot in the interface does not compile.
#define RESERVED(label, n)                   \
  HRESULT __stdcall Reserved##n() override { \
    Reserved(label, n);                      \
  }

// ---- Media database: one library, id 1, without tables ---------------------

struct LibraryObject final : MediaLibrary {
  HOST_REFS("media library")
  RESERVED("media library", 3)
  HRESULT __stdcall GetId(Int64* id) override {
    CheckOut("media library", "GetId", id, sizeof *id);
    *id = 1;
    // GetCurrent raises the same counter, so fetching the library once and asking its id once adds
    // 2.
    ++record.librariesListed;
    return kOk;
  }
  RESERVED("media library", 5)
  RESERVED("media library", 6)
  RESERVED("media library", 7)
  RESERVED("media library", 8)
  RESERVED("media library", 9)
  HRESULT __stdcall GetTable(const char* name, Unknown** table) override {
    CheckText("media library", "GetTable", name);
    CheckOut("media library", "GetTable", table, sizeof *table);
    *table = nullptr;
    // Succeeds with a null table for any readable name, so the caller has to test the pointer as
    // well as the result.
    return kOk;
  }
};
// Static and constant-initialised: nothing runs constructors here.
[[clang::require_constant_initialization]] LibraryObject library;

// Position 0 stands for the one library and any other value for the end. After one Next, IsValid
// gives 0 and GetCurrent gives kFail with a null pointer.
struct IteratorObject final : MediaLibraryIterator {
  HOST_REFS("library iterator")
  unsigned int position = 0;
  int __stdcall IsValid() override { return position == 0; }
  RESERVED("library iterator", 4)
  HRESULT __stdcall Next() override {
    ++position;
    return kOk;
  }
  RESERVED("library iterator", 6)
  HRESULT __stdcall GetCurrent(MediaLibrary** current) override {
    CheckOut("library iterator", "GetCurrent", current, sizeof *current);
    if (position != 0) {
      *current = nullptr;
      return kFail;
    }
    *current = &library;
    // This reference belongs to the caller, who has to Release it.
    library.AddRef();
    ++record.librariesListed;
    return kOk;
  }
};
[[clang::require_constant_initialization]] IteratorObject iterator;

struct ListObject final : MediaLibraryList {
  HOST_REFS("library list")
  RESERVED("library list", 3)
  RESERVED("library list", 4)
  RESERVED("library list", 5)
  RESERVED("library list", 6)
  RESERVED("library list", 7)
  RESERVED("library list", 8)
  RESERVED("library list", 9)
  RESERVED("library list", 10)
  RESERVED("library list", 11)
  RESERVED("library list", 12)
  RESERVED("library list", 13)
  HRESULT __stdcall CreateIterator(MediaLibraryIterator** out) override {
    CheckOut("library list", "CreateIterator", out, sizeof *out);
    // There is only one iterator object, so each call rewinds it, also for a holder of an earlier
    // pointer.
    iterator.position = 0;
    *out = &iterator;
    iterator.AddRef();
    return kOk;
  }
};
[[clang::require_constant_initialization]] ListObject list;

struct DatabaseObject final : MediaDatabase {
  HOST_REFS("media database")
  HRESULT __stdcall Initialize(Unknown* context) override {
    // Compares addresses, so the plug-in must pass on the very context it was given. The pointer
    // is not kept, hence no AddRef.
    if (context != minimal_context::Context())
      Fail("media database: Initialize with another context");
    return kOk;
  }
  HRESULT __stdcall Close() override {
    // Only counts the call; references to the database must still be released one by one.
    ++record.databaseClosed;
    return kOk;
  }
  HRESULT __stdcall OpenLibrary(Int64 id, MediaLibrary** out) override {
    CheckOut("media database", "OpenLibrary", out, sizeof *out);
    // 1 is the id that GetId reports, so any other value did not come from this host.
    if (id != 1) {
      Line line;
      // The low 32 bits are printed first, then the high ones: id 0x500000007 shows 7 before 5.
      Fail(line.Text("media database::OpenLibrary: library ")
               .Hex(static_cast<unsigned int>(id))
               .Text(":")
               .Hex(static_cast<unsigned int>(id >> 32))
               .Text(", wanted 1"));
    }
    // No tables to scan: the plug-in stops there.
    *out = nullptr;
    // Counted as opened although the caller gets kOk with a null library.
    ++record.librariesOpened;
    return kOk;
  }
  RESERVED("media database", 6)
  RESERVED("media database", 7)
  RESERVED("media database", 8)
  RESERVED("media database", 9)
  HRESULT __stdcall GetLibraries(MediaLibraryList** out) override {
    CheckOut("media database", "GetLibraries", out, sizeof *out);
    *out = &list;
    list.AddRef();
    return kOk;
  }
};
[[clang::require_constant_initialization]] DatabaseObject database;

struct FactoryObject final : ObjectFactory {
  HOST_REFS("object factory")
  HRESULT __stdcall CreateObject(const Guid& clsid, void** out) override {
    CheckOut("object factory", "CreateObject", out, sizeof *out);
    // The cast picks the interface before the type is lost in void*; the plug-in will call through
    // the MediaDatabase table.
    if (SameGuid(clsid, kClsidMediaDatabase)) {
      *out = static_cast<MediaDatabase*>(&database);
      database.AddRef();
      ++record.databasesMade;
      return kOk;
    }
    *out = nullptr;
    return kClassNotAvailable;
  }
};
[[clang::require_constant_initialization]] FactoryObject factory;

// ---- Registry and watches ---------------------------------------------------

constexpr unsigned int kLibrariesId = 100;

struct WatchObject final : PropertyWatch {
  HOST_REFS("property watch")
  PropWatchResponse* response = nullptr;
  // Room for four ids. A repeated id takes a second place and is then notified twice.
  unsigned int watched[4] = {};
  unsigned int watchedCount = 0;

  HRESULT __stdcall SetResponse(PropWatchResponse* r) override {
    CheckPluginObject("property watch", "SetResponse", r);
    // Borrowed without AddRef: the plug-in must keep the response alive while it holds this watch.
    // A later call replaces the earlier response.
    response = r;
    ++record.responsesSet;
    return kOk;
  }
  RESERVED("property watch", 4)
  RESERVED("property watch", 5)
  HRESULT __stdcall WatchId(unsigned int id) override {
    // Only the two ids the registry can hand out are accepted.
    if (id != kLibrariesId && id != kModTimeId) {
      Line line;
      Fail(line.Text("property watch::WatchId: unknown id ").Hex(id));
    }
    // Once the array is full, an id is still counted in the record but not stored, so
    // NotifyModified will not deliver it.
    if (watchedCount < 4) watched[watchedCount++] = id;
    ++record.idsWatched;
    return kOk;
  }
};
[[clang::require_constant_initialization]] WatchObject watches[2];

// The properties the plug-in may ask for, with their kinds: asking for one
// the host does not have, or through the operation of another kind, fails
// the run (a real registry would answer with the wrong type or nothing).
// A debug level may be held as an integer or as hexadecimal text, and the
// plug-in asks for both.
enum PropertyKind { kComposite, kInteger, kString, kIntegerOrString };
struct Property {
  const char* name;
  unsigned int id;  // 0: absent
  PropertyKind kind;
};
constexpr unsigned int kPropertyCount = 7;
const Property kProperties[kPropertyCount] = {
    {"DBLibraries", kLibrariesId, kComposite},  // present once added
    {"DBLibraries.Library_1.ModTime", kModTimeId, kInteger},
    {"config.DebugLevel", 0, kIntegerOrString},
    {"config.Wherewit.DebugLevel", 0, kIntegerOrString},
    // The requestor's optional back-off jitter, absent here.
    {"config.Wherewit.BackoffJitter", 0, kInteger},
    {"config.CloudManager", 0, kComposite},
    // No server URL: the plug-in sends nothing.
    {"config.CloudManager.ServerMediaURL", 0, kString},
};

// A linear search that returns a reference into the constant table. An unknown name ends in Fail,
// so callers need no not-found case.
const Property& Known(const char* slot, const char* name) {
  CheckText("property registry", slot, name);
  for (const Property& property : kProperties) {
    if (SameText(property.name, name)) return property;
  }
  Line line;
  Fail(line.Text("property registry::").Text(slot).Text(": unknown property ").Text(name));
}

const Property& OfKind(const char* slot, const char* name, PropertyKind kind) {
  const Property& property = Known(slot, name);
  // Lets config.DebugLevel through for both GetIntegerByName and GetStringByName, but not for
  // AddComposite. A plain kComposite such as config.CloudManager asked for as an integer fails
  // below.
  const bool either = property.kind == kIntegerOrString && (kind == kInteger || kind == kString);
  if (property.kind != kind && !either) {
    Line line;
    Fail(line.Text("property registry::")
             .Text(slot)
             .Text(": ")
             .Text(name)
             .Text(" is not a property of that kind"));
  }
  return property;
}

struct RegistryObject final : PropertyRegistry {
  HOST_REFS("property registry")
  bool librariesAdded = false;

  HRESULT __stdcall CreateWatch(PropertyWatch** out) override {
    CheckOut("property registry", "CreateWatch", out, sizeof *out);
    // The counter doubles as the index of the next free watch, so it may not pass the array size
    // of 2. Released watches are not handed out again.
    if (record.watchesMade >= 2) Fail("property registry: more than two watches");
    WatchObject* watch = &watches[record.watchesMade++];
    *out = watch;
    watch->AddRef();
    return kOk;
  }
  unsigned int __stdcall AddComposite(const char* name) override {
    const Property& property = OfKind("AddComposite", name, kComposite);
    // config.CloudManager passes the kind check but has id 0, so it fails here, as does adding
    // DBLibraries a second time.
    if (property.id != kLibrariesId || librariesAdded) {
      Line line;
      Fail(line.Text("property registry::AddComposite: unexpected ").Text(name));
    }
    // From here on GetIdByName answers 100 for DBLibraries instead of 0.
    librariesAdded = true;
    ++record.compositesAdded;
    return kLibrariesId;
  }
  RESERVED("property registry", 5)
  HRESULT __stdcall GetIntegerByName(const char* name, unsigned int* value) override {
    const Property& property = OfKind("GetIntegerByName", name, kInteger);
    CheckOut("property registry", "GetIntegerByName", value, sizeof *value);
    ++record.registryReads;
    // An absent property leaves the caller's value untouched. DBLibraries.Library_1.ModTime has an
    // id and reads as 1.
    if (!property.id) return kFail;
    *value = 1;
    return kOk;
  }
  RESERVED("property registry", 7)
  RESERVED("property registry", 8)
  RESERVED("property registry", 9)
  RESERVED("property registry", 10)
  HRESULT __stdcall GetStringByName(const char* name, ByteBuffer** value) override {
    // Called only for its checks; the row is not needed, as the answer is the same for each string
    // property.
    OfKind("GetStringByName", name, kString);
    CheckOut("property registry", "GetStringByName", value, sizeof *value);
    *value = nullptr;
    ++record.registryReads;
    return kFail;  // every string property here is absent
  }
  RESERVED("property registry", 12)
  RESERVED("property registry", 13)
  RESERVED("property registry", 14)
  RESERVED("property registry", 15)
  RESERVED("property registry", 16)
  RESERVED("property registry", 17)
  RESERVED("property registry", 18)
  RESERVED("property registry", 19)
  RESERVED("property registry", 20)
  RESERVED("property registry", 21)
  RESERVED("property registry", 22)
  RESERVED("property registry", 23)
  RESERVED("property registry", 24)
  RESERVED("property registry", 25)
  RESERVED("property registry", 26)
  HRESULT __stdcall GetNameById(unsigned int id, ByteBuffer** name) override {
    CheckOut("property registry", "GetNameById", name, sizeof *name);
    Line line;
    // Fail does not return, which is why no HRESULT follows.
    Fail(line.Text("property registry::GetNameById(").Hex(id).Text("): no property was announced"));
  }
  unsigned int __stdcall GetIdByName(const char* name) override {
    // Uses Known instead of OfKind because an id may be asked for whatever the kind.
    const Property& property = Known("GetIdByName", name);
    ++record.registryReads;
    // The table lists DBLibraries with its id from the start, so its absence before AddComposite
    // has to be decided here.
    if (property.id == kLibrariesId && !librariesAdded) return 0;
    return property.id;
  }
};
[[clang::require_constant_initialization]] RegistryObject registry;

// ---- Scheduler ----------------------------------------------------------------

struct Entry {
  // Null marks a free entry; otherwise the entry owns one reference.
  Callback* callback;
  unsigned int handle;
};

struct SchedulerObject final : CallbackScheduler {
  HOST_REFS("scheduler")
  Entry entries[8] = {};
  // Starts at 1 so that 0 can mean failure. Handles are not reused with their entry: after handle
  // 1 is cancelled, the same entry gets handle 2.
  unsigned int nextHandle = 1;

  unsigned int __stdcall ScheduleAfter(Callback* callback, unsigned int /*delayMs*/) override {
    CheckPluginObject("scheduler", "ScheduleAfter", callback);
    // Takes the first free entry. The delay plays no part: the callback waits until RunScheduled
    // is called.
    for (Entry& entry : entries) {
      if (entry.callback) continue;
      entry.callback = callback;
      entry.handle = nextHandle++;
      // Keeps the callback alive until it has run or been cancelled, even if the plug-in releases
      // its own reference.
      STACK_CHECKED("IQXCallback::AddRef", callback->AddRef());
      ++record.callbacksScheduled;
      return entry.handle;
    }
    // All eight entries are taken; no reference was added, so the caller has nothing to cancel.
    return 0;
  }
  RESERVED("scheduler", 4)
  HRESULT __stdcall Cancel(unsigned int handle) override {
    for (Entry& entry : entries) {
      if (!entry.callback || entry.handle != handle) continue;
      Callback* callback = entry.callback;
      // Emptied before Release, so that a call back into the scheduler from there does not meet a
      // callback being let go.
      entry.callback = nullptr;
      STACK_CHECKED("IQXCallback::Release", callback->Release());
    }
    // A handle that is unknown, or whose callback has already run, is also answered with kOk.
    return kOk;
  }
};
[[clang::require_constant_initialization]] SchedulerObject scheduler;

// Can be held and released, but offers no methods beyond those of Unknown.
struct ContextServiceObject final : Unknown {
  HOST_REFS("context service")
};
[[clang::require_constant_initialization]] ContextServiceObject contextService;

// Written out instead of using HOST_REFS because its QueryInterface hands out other objects. The
// reference is then counted on the object returned, not on the context.
struct ContextObject final : Unknown {
  Refs refs_{"context", 0};
  ULONG __stdcall AddRef() override { return AddRefOf(refs_); }
  ULONG __stdcall Release() override { return ReleaseOf(refs_); }
  HRESULT __stdcall QueryInterface(const Guid& iid, void** out) override {
    CheckOut("context", "QueryInterface", out, sizeof *out);
    Unknown* answer = nullptr;
    if (SameGuid(iid, kIidUnknown)) {
      answer = this;
    } else if (SameGuid(iid, kIidContextService)) {
      // Two ids lead to the same object, since both interfaces share one table.
      answer = &contextService;
    } else if (SameGuid(iid, kIidCallbackScheduler) || SameGuid(iid, kIidEventScheduler)) {
      answer = &scheduler;
    } else if (SameGuid(iid, kIidPropertyRegistry)) {
      answer = &registry;
    } else if (SameGuid(iid, kIidObjectFactory)) {
      answer = &factory;
    }
    *out = answer;
    // The null has already been stored, so a failed query does not leave an old pointer with the
    // caller. Only successful queries are counted.
    if (!answer) return kNoInterface;
    answer->AddRef();
    ++record.servicesAsked;
    return kOk;
  }
};
[[clang::require_constant_initialization]] ContextObject context;

}  // namespace

// Adds no reference, so the caller owes no Release and the count shows only what the plug-in took.
Unknown* Context() {
  return &context;
}

// Returns the number of calls made: if both watches hold the id once, the result is 2; if none
// does, it is 0.
unsigned int NotifyModified(unsigned int id) {
  unsigned int delivered = 0;
  for (WatchObject& watch : watches) {
    // A watch with no references left is skipped, because its response is borrowed and may be
    // gone.
    if (!watch.response || watch.refs_.count == 0) continue;
    for (unsigned int i = 0; i < watch.watchedCount; ++i) {
      if (watch.watched[i] != id) continue;
      // Passes type 0 and DBLibraries as the parent, whichever id was modified.
      const HRESULT hr = STACK_CHECKED("IQXPropWatchResponse::PropertyModified",
                                       watch.response->PropertyModified(id, 0, kLibrariesId));
      if (hr != kOk) Fail("PropertyModified did not return S_OK");
      ++delivered;
    }
  }
  return delivered;
}

unsigned int RunScheduled() {
  unsigned int ran = 0;
  for (Entry& entry : scheduler.entries) {
    if (!entry.callback) continue;
    Callback* callback = entry.callback;
    // Freed before Run so that the callback can schedule itself again. Its first new request lands
    // in this entry or an earlier one and waits for the next RunScheduled; a second request may
    // land further on and still run in this pass.
    entry.callback = nullptr;
    const HRESULT hr = STACK_CHECKED("IQXCallback::Run", callback->Run());
    if (hr != kOk) Fail("IQXCallback::Run did not return S_OK");
    // Pairs with the AddRef in ScheduleAfter, and comes after Run so that the object outlives its
    // own call.
    STACK_CHECKED("IQXCallback::Release", callback->Release());
    ++ran;
  }
  return ran;
}

// A reference to the live record, so its counters go on changing with later calls.
const Record& Recorded() {
  return record;
}

// Sums the counts and names the first object still held, in array order: with 2 on the registry
// and 1 on the list it returns 3 and "property registry". With nothing held, the name is null. A
// new host object must be added to the array, or its references go unnoticed.
unsigned int ReferencesHeld(const char** which) {
  const Refs* all[] = {&context.refs_,    &contextService.refs_, &scheduler.refs_, &registry.refs_,
                       &watches[0].refs_, &watches[1].refs_,     &factory.refs_,   &database.refs_,
                       &list.refs_,       &iterator.refs_,       &library.refs_};
  unsigned int held = 0;
  *which = nullptr;
  for (const Refs* refs : all) {
    if (refs->count && !*which) *which = refs->name;
    held += refs->count;
  }
  return held;
}

}  // namespace minimal_context
