// Stand-ins that sit between the plug-in and the development host's real
// objects: each forwards every operation to the object it wraps (the
// reserved slots are its stub base's, devhost/stubs/), writes the calls
// a test needs to see into an event log, and can make one chosen call fail.
// The host's own objects stay behind them, so the database and the registry
// work as usual and the fixture's leak checks cover the stand-ins too.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devhost/ComObject.h"
#include "devhost/Values.h"
#include "devhost/mediadb/MediaObjects.h"
#include "devhost/stubs/HostServices.h"
#include "devhost/stubs/MediaDatabase.h"
#include "host/Host.h"

namespace plugintest {

// What the stand-ins saw, in the order it happened.
using EventLog = std::vector<std::string>;

inline int IndexOf(const EventLog& log, const std::string& event) {
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i] == event) return static_cast<int>(i);
  }
  return -1;
}

inline std::string Joined(const EventLog& log) {
  std::string s;
  for (const std::string& e : log) s += (s.empty() ? "" : ", ") + e;
  return s;
}

class SchedulerProxy final : public devhost::ComObject<devhost::CallbackSchedulerStub> {
 public:
  SchedulerProxy(IQXCallbackScheduler* inner, std::string name, EventLog* log)
      : ComObject("SchedulerProxy"),
        inner_(ComPtr<IQXCallbackScheduler>::Share(inner)),
        name_(std::move(name)),
        log_(log) {}
  ~SchedulerProxy() override { log_->push_back(name_ + " released"); }

  uint32_t QXCALL ScheduleAfter(IQXCallback* callback, uint32_t delayMs) override {
    const uint32_t handle = inner_->ScheduleAfter(callback, delayMs);
    log_->push_back(name_ + " schedule " + std::to_string(handle));
    return handle;
  }
  HRESULT QXCALL Cancel(uint32_t handle) override {
    log_->push_back(name_ + " cancel " + std::to_string(handle));
    return inner_->Cancel(handle);
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid || iid == IQXCallbackScheduler::iid) {
      return static_cast<IQXCallbackScheduler*>(this);
    }
    return nullptr;
  }

 private:
  ComPtr<IQXCallbackScheduler> inner_;
  std::string name_;
  EventLog* log_;
};

class FactoryProxy final : public devhost::ComObject<IQXObjectFactory> {
 public:
  FactoryProxy(IQXObjectFactory* inner, std::string name, EventLog* log)
      : ComObject("FactoryProxy"),
        inner_(ComPtr<IQXObjectFactory>::Share(inner)),
        name_(std::move(name)),
        log_(log) {}
  ~FactoryProxy() override { log_->push_back(name_ + " released"); }

  HRESULT QXCALL CreateObject(const QXGUID& clsid, void** object) override {
    return inner_->CreateObject(clsid, object);
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid || iid == IQXObjectFactory::iid) {
      return static_cast<IQXObjectFactory*>(this);
    }
    return nullptr;
  }

 private:
  ComPtr<IQXObjectFactory> inner_;
  std::string name_;
  EventLog* log_;
};

// The context the plug-in is attached with. The scheduler and the object
// factory are handed out behind a proxy of their own per query, named
// "scheduler#1", "factory#1", ... in the order of the queries (the plug-in
// object asks first, its requestor second); every other query goes to the
// host's context.
class ContextProxy final : public devhost::ComObject<IUnknown> {
 public:
  ContextProxy(IUnknown* inner, EventLog* log)
      : ComObject("ContextProxy"), inner_(ComPtr<IUnknown>::Share(inner)), log_(log) {}

  // Queries for the registry answered before it is refused (-1: never).
  int registryAnswers = -1;

  HRESULT QXCALL QueryInterface(const QXGUID& iid, void** out) override {
    if (!out) return QX_E_POINTER;
    *out = nullptr;
    if (iid == IUnknown::iid) {
      AddRef();
      *out = static_cast<IUnknown*>(this);
      return QX_S_OK;
    }
    if (iid == IQXCallbackScheduler::iid) {
      ComPtr<IQXCallbackScheduler> inner;
      HRESULT hr = QXQuery(inner_.Get(), inner);
      if (QX_FAILED(hr)) return hr;
      *out = static_cast<IQXCallbackScheduler*>(devhost::NewObject<SchedulerProxy>(
          inner.Get(), "scheduler#" + std::to_string(++schedulers_), log_));
      return QX_S_OK;
    }
    if (iid == IQXObjectFactory::iid) {
      ComPtr<IQXObjectFactory> inner;
      HRESULT hr = QXQuery(inner_.Get(), inner);
      if (QX_FAILED(hr)) return hr;
      *out = static_cast<IQXObjectFactory*>(devhost::NewObject<FactoryProxy>(
          inner.Get(), "factory#" + std::to_string(++factories_), log_));
      return QX_S_OK;
    }
    if (iid == IQXPropertyRegistry::iid && registryAnswers >= 0) {
      if (registryAnswers == 0) return QX_E_NOINTERFACE;
      --registryAnswers;
    }
    return inner_->QueryInterface(iid, out);
  }

 protected:
  void* FindInterface(const QXGUID&) override { return nullptr; }

 private:
  ComPtr<IUnknown> inner_;
  EventLog* log_;
  int schedulers_ = 0;
  int factories_ = 0;
};

// A library whose GetId fails (and leaves the id as it was).
class SilentLibrary final : public devhost::ComObject<devhost::MediaLibraryStub> {
 public:
  explicit SilentLibrary(IQXMediaLibrary* inner)
      : ComObject("SilentLibrary"), inner_(ComPtr<IQXMediaLibrary>::Share(inner)) {}
  HRESULT QXCALL GetId(int64_t*) override { return QX_E_FAIL; }
  HRESULT QXCALL GetTable(const char* name, IQXDBTable** table) override {
    return inner_->GetTable(name, table);
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid) return static_cast<IQXMediaLibrary*>(this);
    return nullptr;
  }

 private:
  ComPtr<IQXMediaLibrary> inner_;
};

// Faults of the library iteration of the start-up pass.
struct IterationFaults {
  int silentAt = -1;   // the library at this position cannot tell its id
  int stuckAt = -1;    // Next fails (and does not move) at this position
  int nextCalls = 0;   // Next calls seen
  int maxNext = 1000;  // a bound: past it the iterator reports its end
};

class IteratorProxy final : public devhost::ComObject<devhost::MediaLibraryIteratorStub> {
 public:
  IteratorProxy(IQXMediaLibraryIterator* inner, IterationFaults* faults)
      : ComObject("IteratorProxy"),
        inner_(ComPtr<IQXMediaLibraryIterator>::Share(inner)),
        faults_(faults) {}
  int32_t QXCALL IsValid() override {
    return faults_->nextCalls >= faults_->maxNext ? 0 : inner_->IsValid();
  }
  HRESULT QXCALL Next() override {
    ++faults_->nextCalls;
    if (position_ == faults_->stuckAt) return QX_E_FAIL;
    ++position_;
    return inner_->Next();
  }
  HRESULT QXCALL GetCurrent(IQXMediaLibrary** library) override {
    HRESULT hr = inner_->GetCurrent(library);
    if (position_ == faults_->silentAt && *library) {
      IQXMediaLibrary* real = *library;
      *library = devhost::NewObject<SilentLibrary>(real);
      real->Release();
    }
    return hr;
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid) return static_cast<IQXMediaLibraryIterator*>(this);
    return nullptr;
  }

 private:
  ComPtr<IQXMediaLibraryIterator> inner_;
  IterationFaults* faults_;
  int position_ = 0;
};

class LibraryListProxy final : public devhost::ComObject<devhost::MediaLibraryListStub> {
 public:
  LibraryListProxy(IQXMediaLibraryList* inner, IterationFaults* faults)
      : ComObject("LibraryListProxy"),
        inner_(ComPtr<IQXMediaLibraryList>::Share(inner)),
        faults_(faults) {}
  HRESULT QXCALL CreateIterator(IQXMediaLibraryIterator** iterator) override {
    ComPtr<IQXMediaLibraryIterator> inner;
    HRESULT hr = inner_->CreateIterator(inner.Put());
    *iterator = inner ? devhost::NewObject<IteratorProxy>(inner.Get(), faults_) : nullptr;
    return hr;
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid) return static_cast<IQXMediaLibraryList*>(this);
    return nullptr;
  }

 private:
  ComPtr<IQXMediaLibraryList> inner_;
  IterationFaults* faults_;
};

// The media database: logs "database close" and "database released", and
// hands the start-up pass an iteration with the faults given.
class DatabaseProxy final : public devhost::ComObject<devhost::MediaDatabaseStub> {
 public:
  DatabaseProxy(IQXMediaDatabase* inner, EventLog* log, IterationFaults* faults)
      : ComObject("DatabaseProxy"),
        inner_(ComPtr<IQXMediaDatabase>::Share(inner)),
        log_(log),
        faults_(faults) {}
  ~DatabaseProxy() override {
    log_->push_back("database released");
    // A plug-in that never closed us leaves the host's object to be closed.
    if (!closed_) inner_->Close();
  }

  HRESULT QXCALL Initialize(IUnknown* context) override { return inner_->Initialize(context); }
  HRESULT QXCALL Close() override {
    log_->push_back("database close");
    closed_ = true;
    return inner_->Close();
  }
  HRESULT QXCALL OpenLibrary(int64_t id, IQXMediaLibrary** library) override {
    return inner_->OpenLibrary(id, library);
  }
  HRESULT QXCALL GetLibraries(IQXMediaLibraryList** list) override {
    ComPtr<IQXMediaLibraryList> inner;
    HRESULT hr = inner_->GetLibraries(inner.Put());
    *list = inner ? devhost::NewObject<LibraryListProxy>(inner.Get(), faults_) : nullptr;
    return hr;
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid) return static_cast<IQXMediaDatabase*>(this);
    return nullptr;
  }

 private:
  ComPtr<IQXMediaDatabase> inner_;
  EventLog* log_;
  IterationFaults* faults_;
  bool closed_ = false;
};

// The faults a test plans for the stand-ins below, in the manner of
// SQLite's fault-injecting file system: the n-th call of a chosen slot
// (from 1; 0 for every call), optionally only calls whose name argument (a
// column, a property) is a given one, fails with a chosen code. Every
// stand-in asks it before each call it forwards, so a new fault is one
// Fail() and needs no new class. Shared by the stand-ins a factory makes.
class SlotFaults {
 public:
  void Fail(std::string slot, int nth, HRESULT result, std::string argument = "") {
    faults_.push_back({std::move(slot), nth, result, std::move(argument), 0});
  }
  // The planned failure of this call, or QX_S_OK when it goes through.
  HRESULT Fault(const char* slot, const char* argument = nullptr) {
    for (Planned& f : faults_) {
      if (f.slot != slot) continue;
      if (!f.argument.empty() && (!argument || f.argument != argument)) continue;
      ++f.calls;
      if (f.nth == 0 || f.calls == f.nth) return f.result;
    }
    return QX_S_OK;
  }
  // Calls of slot seen so far by its planned faults.
  int Calls(const std::string& slot) const {
    int calls = 0;
    for (const Planned& f : faults_) calls += f.slot == slot ? f.calls : 0;
    return calls;
  }

 private:
  struct Planned {
    std::string slot;
    int nth;
    HRESULT result;
    std::string argument;
    int calls;
  };
  std::vector<Planned> faults_;
};

// A condition that forwards every call to a real one, failing those the
// faults plan ("WhereInt64", "JoinText", ... with the column as argument).
class ConditionProxy final : public devhost::ComObject<devhost::DBFilterStub> {
 public:
  ConditionProxy(IQXDBFilter* inner, std::shared_ptr<SlotFaults> faults)
      : ComObject("ConditionProxy"),
        inner_(ComPtr<IQXDBFilter>::Share(inner)),
        faults_(std::move(faults)) {}

  HRESULT QXCALL QueryInterface(const QXGUID& iid, void** out) override {
    if (!out) return QX_E_POINTER;
    if (iid == IUnknown::iid || iid == IQXDBCondition::iid || iid == IQXDBFilter::iid) {
      AddRef();
      *out = static_cast<IQXDBFilter*>(this);
      return QX_S_OK;
    }
    // The host's private id reaches the real condition, so that a table
    // reads the clauses set through us.
    return inner_->QueryInterface(iid, out);
  }
  HRESULT QXCALL WhereDouble(const char* column, int32_t code, double value) override {
    if (const HRESULT f = faults_->Fault("WhereDouble", column)) return f;
    return inner_->WhereDouble(column, code, value);
  }
  HRESULT QXCALL WhereInt64(const char* column, int32_t code, int64_t value) override {
    if (const HRESULT f = faults_->Fault("WhereInt64", column)) return f;
    return inner_->WhereInt64(column, code, value);
  }
  HRESULT QXCALL WhereTest(const char* column, int32_t code) override {
    if (const HRESULT f = faults_->Fault("WhereTest", column)) return f;
    return inner_->WhereTest(column, code);
  }
  HRESULT QXCALL JoinText(uint32_t conjunction, const char* column, int32_t code,
                          const char* text) override {
    if (const HRESULT f = faults_->Fault("JoinText", column)) return f;
    return inner_->JoinText(conjunction, column, code, text);
  }
  HRESULT QXCALL JoinDouble(uint32_t conjunction, const char* column, int32_t code,
                            double value) override {
    if (const HRESULT f = faults_->Fault("JoinDouble", column)) return f;
    return inner_->JoinDouble(conjunction, column, code, value);
  }
  HRESULT QXCALL JoinTest(uint32_t conjunction, const char* column, int32_t code) override {
    if (const HRESULT f = faults_->Fault("JoinTest", column)) return f;
    return inner_->JoinTest(conjunction, column, code);
  }

  static constexpr HRESULT kRefusal = static_cast<HRESULT>(0x80040E14u);

 protected:
  void* FindInterface(const QXGUID&) override { return nullptr; }

 private:
  ComPtr<IQXDBFilter> inner_;
  std::shared_ptr<SlotFaults> faults_;
};

// A value map that forwards every call to a real one, failing those the
// faults plan ("SetText", "GetInt64", ... with the name as argument).
class ValuesProxy final : public devhost::ComObject<devhost::DBValuesStub> {
 public:
  ValuesProxy(IQXDBValues* inner, std::shared_ptr<SlotFaults> faults)
      : ComObject("ValuesProxy"),
        inner_(ComPtr<IQXDBValues>::Share(inner)),
        faults_(std::move(faults)) {}

  HRESULT QXCALL QueryInterface(const QXGUID& iid, void** out) override {
    if (!out) return QX_E_POINTER;
    if (iid == IUnknown::iid || iid == IQXValueMap::iid || iid == IQXDBValues::iid) {
      AddRef();
      *out = static_cast<IQXDBValues*>(this);
      return QX_S_OK;
    }
    return inner_->QueryInterface(iid, out);
  }
  HRESULT QXCALL GetInt64(const char* name, int64_t* value) override {
    if (const HRESULT f = faults_->Fault("GetInt64", name)) return f;
    return inner_->GetInt64(name, value);
  }
  HRESULT QXCALL GetDouble(const char* name, double* value) override {
    if (const HRESULT f = faults_->Fault("GetDouble", name)) return f;
    return inner_->GetDouble(name, value);
  }
  HRESULT QXCALL GetText(const char* name, const char** text) override {
    if (const HRESULT f = faults_->Fault("GetText", name)) return f;
    return inner_->GetText(name, text);
  }
  HRESULT QXCALL SetInt64(const char* name, int64_t value) override {
    if (const HRESULT f = faults_->Fault("SetInt64", name)) return f;
    return inner_->SetInt64(name, value);
  }
  HRESULT QXCALL SetDouble(const char* name, double value) override {
    if (const HRESULT f = faults_->Fault("SetDouble", name)) return f;
    return inner_->SetDouble(name, value);
  }
  HRESULT QXCALL SetBool(const char* name, int32_t value) override {
    if (const HRESULT f = faults_->Fault("SetBool", name)) return f;
    return inner_->SetBool(name, value);
  }
  HRESULT QXCALL SetText(const char* name, const char* text) override {
    if (const HRESULT f = faults_->Fault("SetText", name)) return f;
    return inner_->SetText(name, text);
  }
  HRESULT QXCALL SetNull(const char* name) override {
    if (const HRESULT f = faults_->Fault("SetNull", name)) return f;
    return inner_->SetNull(name);
  }

 protected:
  void* FindInterface(const QXGUID&) override { return nullptr; }

 private:
  ComPtr<IQXDBValues> inner_;
  std::shared_ptr<SlotFaults> faults_;
};

}  // namespace plugintest
