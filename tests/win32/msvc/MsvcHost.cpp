// A host built by another compiler in the MSVC ABI (clang-cl, lld-link, no C
// runtime), with its own declarations of the interfaces: it loads
// wherewit.dll and checks that the plug-in keeps the binary contract.
//
//   wherewit-msvc-host.exe PLUGIN.dll
//   wherewit-msvc-host-bare.exe --no-operators PLUGIN.dll
//
// The first exports the four global operators from a private heap and goes
// through creation, every QueryInterface answer, DescribePlugin, an
// AttachContext on a minimal context of its own (so that the plug-in calls
// back through several interfaces), a watch notification and a scheduled
// callback, and the last release; then FreeLibrary. Every block must come
// back through the operator kind that gave it, and every operator call must
// come from inside the plug-in. The second is the same program linked
// without the exports: creating the plug-in must fail with E_OUTOFMEMORY.
//
// Every call into the plug-in is made with the stack pointer compared before
// and after: a callee that is not __stdcall, or a slot that holds another
// operation, moves it.
#include "Interfaces.h"
#include "MinimalContext.h"
#include "Runtime.h"

namespace {

const char* const kOperatorNames[] = {"??2@YAPAXI@Z", "??3@YAXPAX@Z", "??_U@YAPAXI@Z",
                                      "??_V@YAXPAX@Z"};

// The arguments after the program name: "--no-operators" and the path.
void ReadCommandLine(bool* noOperators, char** path) {
  char* p = GetCommandLineA();
  // The program name, quoted or not.
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != ' ' && *p != '\t') ++p;
  }
  *noOperators = false;
  *path = nullptr;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    char* start = p;
    if (*p == '"') {
      start = ++p;
      while (*p && *p != '"') ++p;
    } else {
      while (*p && *p != ' ' && *p != '\t') ++p;
    }
    const bool more = *p != 0;
    *p = 0;
    if (SameText(start, "--no-operators")) {
      *noOperators = true;
    } else {
      *path = start;
    }
    if (!more) break;
    ++p;
  }
  if (!*path) Fail("usage: wherewit-msvc-host.exe [--no-operators] PLUGIN.dll");
}

void Expect(bool holds, const char* what) {
  if (!holds) Fail(what);
  Ok(what);
}

void ExpectResult(HRESULT got, HRESULT wanted, const char* what) {
  if (got != wanted) {
    Line line;
    Fail(line.Text(what)
             .Text(": got ")
             .Hex(static_cast<unsigned int>(got))
             .Text(", wanted ")
             .Hex(static_cast<unsigned int>(wanted)));
  }
  Ok(what);
}

void ExpectCount(ULONG got, ULONG wanted, const char* what) {
  if (got != wanted) {
    Line line;
    Fail(line.Text(what).Text(": returned ").Dec(got).Text(", wanted ").Dec(wanted));
  }
}

CreateInstanceFunction FindFactory(Module plugin) {
  void* factory = GetProcAddress(plugin, "QVBCreateInstance");
  Expect(factory != nullptr, "QVBCreateInstance is exported under its plain name");
  Expect(GetProcAddress(plugin, "_QVBCreateInstance@4") == nullptr &&
             GetProcAddress(plugin, "QVBCreateInstance@4") == nullptr,
         "no decorated QVBCreateInstance is exported");
  return reinterpret_cast<CreateInstanceFunction>(factory);
}

// The interfaces the plug-in object answers and those it must refuse.
struct Face {
  const char* name;
  const Guid* iid;
  bool answered;
};
const Face kFaces[] = {
    {"IUnknown", &kIidUnknown, true},
    {"IQXPlugin", &kIidPlugin, true},
    {"IQXCallback", &kIidCallback, true},
    {"IQXPropWatchResponse", &kIidPropWatchResponse, false},
    {"IQXFileResponse", &kIidFileResponse, false},
    {"IQXFileStatResponse", &kIidFileStatResponse, false},
    {"IQXPlaceResponse", &kIidPlaceResponse, false},
    {"IQXWherewit", &kIidWherewit, false},
    {"IQXURL", &kIidUrl, false},
    {"IQXObjectFactory", &kIidObjectFactory, false},
};

void CheckQueryInterface(Plugin* plugin) {
  Unknown* primary = plugin;
  for (const Face& face : kFaces) {
    void* out = reinterpret_cast<void*>(0x1);  // must be overwritten either way
    const HRESULT hr =
        STACK_CHECKED("IQXPlugin::QueryInterface", plugin->QueryInterface(*face.iid, &out));
    Line what;
    what.Text(face.answered ? "the object answers " : "the object refuses ").Text(face.name);
    if (!face.answered) {
      if (hr != kNoInterface || out != nullptr) {
        Fail(what.Text(": got ")
                 .Hex(static_cast<unsigned int>(hr))
                 .Text(" and ")
                 .Hex(reinterpret_cast<unsigned int>(out)));
      }
      Ok(what.Chars());
      continue;
    }
    if (hr != kOk || !out) Fail(what.Text(": got ").Hex(static_cast<unsigned int>(hr)));
    Unknown* face_ = static_cast<Unknown*>(out);
    // IUnknown and IQXPlugin are the primary face, one object identity.
    if (face.iid != &kIidCallback && face_ != primary) Fail(what.Text(": not the primary face"));
    // The answer carries one reference: the count is now 2, and its own
    // Release takes it back to 1.
    ExpectCount(STACK_CHECKED("AddRef", face_->AddRef()), 3, "AddRef after QueryInterface");
    ExpectCount(STACK_CHECKED("Release", face_->Release()), 2, "Release");
    ExpectCount(STACK_CHECKED("Release", face_->Release()), 1, "Release of the answer");
    // The answer's own IUnknown is the primary face again.
    void* identity = nullptr;
    STACK_CHECKED("QueryInterface", face_->QueryInterface(kIidUnknown, &identity));
    if (identity != primary) Fail(what.Text(": its IUnknown is not the primary face"));
    ExpectCount(STACK_CHECKED("Release", primary->Release()), 1, "Release of its IUnknown");
    Ok(what.Chars());
  }
}

void CheckDescribe(Plugin* plugin) {
  int loadMultiple = -1;
  const char* description = nullptr;
  const char* legalNotice = nullptr;
  const char* moreInfo = nullptr;
  unsigned int version = 0;
  const HRESULT hr = STACK_CHECKED(
      "IQXPlugin::DescribePlugin",
      plugin->DescribePlugin(&loadMultiple, &description, &legalNotice, &moreInfo, &version));
  ExpectResult(hr, kOk, "DescribePlugin returns S_OK");
  Expect(loadMultiple == 0, "DescribePlugin: load-multiple false");
  // 20.0.1.306 packed: major << 28 (kept to 32 bits), minor << 20, release << 12, build.
  const unsigned int packed = (20u << 28) + (0u << 20) + (1u << 12) + 306u;
  if (version != packed) {
    Line line;
    Fail(line.Text("DescribePlugin: version ").Hex(version).Text(", wanted ").Hex(packed));
  }
  Ok("DescribePlugin: version 20.0.1.306 in the host's packing");
  Expect(IsText(description) && IsText(legalNotice) && IsText(moreInfo) &&
             InPluginImage(description) && InPluginImage(legalNotice) && InPluginImage(moreInfo),
         "DescribePlugin: three static texts of the plug-in");
}

void CheckAttach(Plugin* plugin) {
  using namespace minimal_context;
  const HRESULT hr = STACK_CHECKED("IQXPlugin::AttachContext", plugin->AttachContext(Context()));
  ExpectResult(hr, kOk, "AttachContext on the minimal context succeeds");
  const Record& r = Recorded();
  Expect(r.servicesAsked >= 4, "the plug-in took the context's services (QueryInterface)");
  Expect(r.watchesMade == 2 && r.responsesSet == 2,
         "two registry watches, each given a response of the plug-in");
  Expect(r.compositesAdded == 1, "DBLibraries added through IQXPropertyRegistry::AddComposite");
  Expect(r.registryReads >= 4,
         "registry reads through GetIntegerByName/GetStringByName/GetIdByName");
  Expect(r.databasesMade == 1, "the media database made through IQXObjectFactory::CreateObject");
  Expect(r.librariesListed >= 2, "the start-up pass listed the library (list, iterator, GetId)");
  Expect(r.idsWatched >= 2, "DBLibraries and the library's ModTime watched (WatchId)");
  Expect(r.librariesOpened == 1, "the start-up pass opened library 1");
  // The files without status get a scan of their own, as this host
  // announces nothing after the attach.
  Expect(r.callbacksScheduled == 1, "the start-up pass schedules one scan (ScheduleAfter)");

  Expect(NotifyModified(kModTimeId) == 1,
         "a ModTime change reaches the plug-in (IQXPropWatchResponse::PropertyModified)");
  Expect(Recorded().callbacksScheduled == 2, "it schedules one scan more (ScheduleAfter)");
  Expect(RunScheduled() == 2, "the scheduled callbacks run (IQXCallback::Run)");
  Expect(Recorded().librariesOpened == 3, "each scan opened library 1 again");
}

void CheckAllocations(const char* when) {
  const AllocationCounts& c = Allocations();
  Line line("operators ");
  line.Text(when)
      .Text(": new ")
      .Dec(c.allocations[kSingleBlock])
      .Text(", delete ")
      .Dec(c.deallocations[kSingleBlock])
      .Text(", new[] ")
      .Dec(c.allocations[kArrayBlock])
      .Text(", delete[] ")
      .Dec(c.deallocations[kArrayBlock])
      .Text(", live ")
      .Dec(c.live);
  line.Print();
  if (c.wrongKind) {
    Line failure;
    Fail(failure.Dec(c.wrongKind).Text(" blocks came back through the other operator kind"));
  }
  if (c.unknown) {
    Line failure;
    Fail(failure.Dec(c.unknown).Text(" frees of blocks the operators never handed out"));
  }
  if (c.outsideCaller) {
    Line failure;
    Fail(failure.Dec(c.outsideCaller).Text(" operator calls from outside wherewit.dll"));
  }
  if (c.live) {
    Line failure;
    Fail(failure.Dec(c.live).Text(" blocks not given back ").Text(when));
  }
}

void RunWithOperators(const char* path) {
  for (const char* name : kOperatorNames) {
    if (!GetProcAddress(GetModuleHandleA(nullptr), name)) {
      Line line;
      Fail(line.Text("this host does not export ").Text(name));
    }
  }
  Ok("this host exports the four operators");

  Module module = LoadLibraryA(path);
  if (!module) Fail("LoadLibrary of the plug-in failed");
  SetPluginImage(module);
  Expect(Allocations().allocations[kSingleBlock] + Allocations().allocations[kArrayBlock] == 0,
         "loading the plug-in allocated nothing through the operators");
  CreateInstanceFunction create = FindFactory(module);

  Unknown* object = nullptr;
  ExpectResult(STACK_CHECKED("QVBCreateInstance", create(&object)), kOk, "QVBCreateInstance");
  Expect(object != nullptr && InLiveBlock(object, sizeof(void*)),
         "the plug-in object is a block of the host's operator new");
  Expect(Allocations().allocations[kSingleBlock] >= 1, "creation went through ??2@YAPAXI@Z");
  // The single reference the caller received.
  ExpectCount(STACK_CHECKED("AddRef", object->AddRef()), 2, "AddRef of the new object");
  ExpectCount(STACK_CHECKED("Release", object->Release()), 1, "Release of the new object");

  void* face = nullptr;
  ExpectResult(STACK_CHECKED("QueryInterface", object->QueryInterface(kIidPlugin, &face)), kOk,
               "the object answers IQXPlugin");
  Plugin* plugin = static_cast<Plugin*>(face);
  ExpectCount(STACK_CHECKED("Release", plugin->Release()), 1, "Release of IQXPlugin");

  CheckQueryInterface(plugin);
  CheckDescribe(plugin);
  CheckAttach(plugin);

  ExpectCount(STACK_CHECKED("Release", plugin->Release()), 0, "the last Release");
  Ok("the last Release returns 0");
  const char* which = nullptr;
  if (minimal_context::ReferencesHeld(&which) != 0) {
    Line line;
    Fail(line.Text("the plug-in still holds a reference on the ").Text(which));
  }
  Ok("no host object is left referenced");
  Expect(minimal_context::Recorded().databaseClosed == 1, "the media database was closed");
  CheckAllocations("after the last Release");
  Ok("every block came back, each through the operator kind that gave it");

  Expect(FreeLibrary(module) != 0, "FreeLibrary");
  CheckAllocations("after FreeLibrary");
}

void RunWithoutOperators(const char* path) {
  for (const char* name : kOperatorNames) {
    if (GetProcAddress(GetModuleHandleA(nullptr), name)) {
      Line line;
      Fail(line.Text("this host must export no operators, but exports ").Text(name));
    }
  }
  Ok("this host exports no operators");
  Module module = LoadLibraryA(path);
  if (!module) Fail("LoadLibrary of the plug-in failed");
  SetPluginImage(module);
  CreateInstanceFunction create = FindFactory(module);
  // Twice: every attempt looks the operator up again and says so once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Unknown* object = reinterpret_cast<Unknown*>(0x1);
    ExpectResult(STACK_CHECKED("QVBCreateInstance", create(&object)), kOutOfMemory,
                 "QVBCreateInstance without host operators: E_OUTOFMEMORY");
    Expect(object == nullptr, "and a null object");
  }
  Expect(FreeLibrary(module) != 0, "FreeLibrary");
}

}  // namespace

extern "C" void __cdecl HostMain() {
  bool noOperators = false;
  char* path = nullptr;
  ReadCommandLine(&noOperators, &path);
  if (noOperators) {
    RunWithoutOperators(path);
  } else {
    RunWithOperators(path);
  }
  Line("msvc-abi host: all checks passed").Print();
  ExitProcess(0);
}
