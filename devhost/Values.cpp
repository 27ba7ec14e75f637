#include "devhost/Values.h"

#include "devhost/ByteBuffer.h"
#include "devhost/Ids.h"

namespace devhost {
namespace {

// Folds only A to Z, whatever the locale; bytes of multi-byte characters pass through unchanged.
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The enum value is the index into cursor_, which has four slots; a new kind needs another slot
// there.
size_t KindIndex(Values::Kind kind) {
  return static_cast<size_t>(kind);
}

}  // namespace

bool NamesEqualIgnoringCase(const char* a, const char* b) {
  // A null name equals only another null.
  if (!a || !b) return a == b;
  while (*a && *b) {
    if (Lower(*a) != Lower(*b)) return false;
    ++a;
    ++b;
  }
  // The loop stops at the first terminator, so this is true only if both names ended together:
  // "Host" against "Hosts" compares the terminator with 's' and fails.
  return *a == *b;
}

// ---------------------------------------------------------------- Values

Values::Values() : ComObject("Values") {}

ComPtr<Values> Values::Create() {
  return ComPtr<Values>::Adopt(NewObject<Values>());
}

ComPtr<Values> Values::From(IUnknown* object) {
  ComPtr<Values> out;
  void* face = nullptr;
  if (object && QX_SUCCEEDED(object->QueryInterface(kIID_DevHostValues, &face))) {
    // The cast must retrace FindInterface's path through IQXValues2, since a void pointer carries
    // no type to adjust from. An object that does not answer the private id gives null.
    out = ComPtr<Values>::Adopt(static_cast<Values*>(static_cast<IQXValues2*>(face)));
  }
  return out;
}

void* Values::FindInterface(const QXGUID& iid) {
  if (iid == IUnknown::iid || iid == IQXValues::iid || iid == IQXValues2::iid ||
      iid == kIID_DevHostValues) {
    return static_cast<IQXValues2*>(this);
  }
  return nullptr;
}

Values::Entry* Values::Find(const char* name) const {
  for (const auto& e : entries_) {
    if (NamesEqualIgnoringCase(e->name.c_str(), name)) return e.get();
  }
  return nullptr;
}

// Returns an entry of the wanted kind with its content cleared, which the caller then fills. A
// replacement of the same kind keeps its place and the spelling of its first name: setting "etag"
// over "ETag" leaves "ETag".
Values::Entry* Values::Put(const char* name, Kind kind) {
  std::string key(name);  // name may be one this list handed out
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry* e = entries_[i].get();
    if (!NamesEqualIgnoringCase(e->name.c_str(), key.c_str())) continue;
    if (e->kind == kind) {
      e->integer = 0;
      e->buffer.Reset();
      e->object.Reset();
      return e;
    }
    // Another kind: the entry moves to the end of the order.
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    for (size_t& c : cursor_) {
      // A cursor past the removed slot moves back with the entries. With cursor 3 and slot 1
      // removed it becomes 2, still the same next entry. A cursor equal to the slot stays, as the
      // following entry has moved into it.
      if (c > i) --c;
    }
    break;
  }
  // Each entry has its own heap allocation, so growth of the vector does not move the names
  // already handed out.
  auto entry = std::make_unique<Entry>();
  entry->name = std::move(key);
  entry->kind = kind;
  entries_.push_back(std::move(entry));
  return entries_.back().get();
}

// The cursor passes over entries of other kinds. With integer A, string B, integer C, the first
// call returns A and leaves 1; the next skips B, returns C and leaves 3; a further one returns
// null. An entry appended after that is still found by the next step.
Values::Entry* Values::Step(Kind kind, bool first) {
  size_t& cursor = cursor_[KindIndex(kind)];
  if (first) cursor = 0;
  while (cursor < entries_.size()) {
    Entry* e = entries_[cursor++].get();
    if (e->kind == kind) return e;
  }
  return nullptr;
}

void Values::SetIntegerValue(const std::string& name, uint32_t value) {
  SetInteger(name.c_str(), value);
}

void Values::SetStringValue(const std::string& name, const std::string& text) {
  Entry* e = Put(name.c_str(), Kind::kString);
  e->buffer = ByteBuffer::FromText(text);
}

// A null value pointer is allowed and turns the call into a test for an integer entry of that
// name.
bool Values::GetIntegerValue(const std::string& name, uint32_t* value) const {
  Entry* e = Find(name.c_str());
  if (!e || e->kind != Kind::kInteger) return false;
  if (value) *value = e->integer;
  return true;
}

bool Values::GetStringValue(const std::string& name, std::string* text) const {
  Entry* e = Find(name.c_str());
  if (!e || e->kind != Kind::kString) return false;
  if (text) *text = BufferText(e->buffer.Get());
  return true;
}

bool Values::Has(const std::string& name) const {
  return Find(name.c_str()) != nullptr;
}

bool Values::Remove(const std::string& name) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (NamesEqualIgnoringCase(entries_[i]->name.c_str(), name.c_str())) {
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
      // The same cursor correction as in Put, so an iteration in progress neither skips nor
      // repeats an entry.
      for (size_t& c : cursor_) {
        if (c > i) --c;
      }
      return true;
    }
  }
  return false;
}

HRESULT Values::SetInteger(const char* name, uint32_t value) {
  if (!name) return QX_E_INVALIDARG;
  Put(name, Kind::kInteger)->integer = value;
  return QX_S_OK;
}

HRESULT Values::GetInteger(const char* name, uint32_t* value) {
  if (!name || !value) return QX_E_INVALIDARG;
  Entry* e = Find(name);
  // An entry of another kind fails just like a missing one, and *value is left untouched.
  if (!e || e->kind != Kind::kInteger) return QX_E_FAIL;
  *value = e->integer;
  return QX_S_OK;
}

HRESULT Values::GetFirstInteger(const char** name, uint32_t* value) {
  Entry* e = Step(Kind::kInteger, true);
  if (!e) return QX_E_FAIL;
  if (name) *name = e->name.c_str();
  if (value) *value = e->integer;
  return QX_S_OK;
}

HRESULT Values::GetNextInteger(const char** name, uint32_t* value) {
  Entry* e = Step(Kind::kInteger, false);
  if (!e) return QX_E_FAIL;
  if (name) *name = e->name.c_str();
  if (value) *value = e->integer;
  return QX_S_OK;
}

HRESULT Values::SetBuffer(const char* name, IQXByteBuffer* buffer) {
  if (!name || !buffer) return QX_E_INVALIDARG;
  // Put drops the entry's old buffer. If that is the same buffer, this extra reference keeps it
  // alive until it is stored again.
  ComPtr<IQXByteBuffer> keep = ComPtr<IQXByteBuffer>::Share(buffer);
  Put(name, Kind::kBuffer)->buffer = keep;
  return QX_S_OK;
}

namespace {

// Shared tail of the buffer and string getters. The cursor has already moved when this runs, so an
// entry counts as visited even if both out pointers are null. At the end of the list the buffer is
// nulled but *name keeps its old value.
HRESULT HandOut(Values::Entry* e, const char** name, IQXByteBuffer** buffer) {
  if (buffer) *buffer = nullptr;
  if (!e) return QX_E_FAIL;
  if (name) *name = e->name.c_str();
  if (buffer) e->buffer.CopyTo(buffer);
  return QX_S_OK;
}

}  // namespace

HRESULT Values::GetFirstBuffer(const char** name, IQXByteBuffer** buffer) {
  return HandOut(Step(Kind::kBuffer, true), name, buffer);
}

HRESULT Values::GetNextBuffer(const char** name, IQXByteBuffer** buffer) {
  return HandOut(Step(Kind::kBuffer, false), name, buffer);
}

HRESULT Values::SetString(const char* name, IQXByteBuffer* value) {
  if (!name || !value) return QX_E_INVALIDARG;
  // The list keeps its own copy: the caller may go on changing its buffer.
  ComPtr<ByteBuffer> copy = ByteBuffer::Create(value->GetBytes(), value->GetSize());
  // The copy is made before Put, because value may be the very buffer that Put releases from this
  // entry.
  Put(name, Kind::kString)->buffer = copy;
  return QX_S_OK;
}

HRESULT Values::GetString(const char* name, IQXByteBuffer** value) {
  if (!value) return QX_E_INVALIDARG;
  *value = nullptr;
  if (!name) return QX_E_INVALIDARG;
  Entry* e = Find(name);
  if (!e || e->kind != Kind::kString) return QX_E_FAIL;
  e->buffer.CopyTo(value);
  return QX_S_OK;
}

HRESULT Values::GetFirstString(const char** name, IQXByteBuffer** value) {
  return HandOut(Step(Kind::kString, true), name, value);
}

HRESULT Values::GetNextString(const char** name, IQXByteBuffer** value) {
  return HandOut(Step(Kind::kString, false), name, value);
}

HRESULT Values::SetObject(const char* name, IUnknown* object) {
  if (!name || !object) return QX_E_INVALIDARG;
  // Held across Put for the same reason as in SetBuffer: the object may be the one being replaced.
  ComPtr<IUnknown> keep = ComPtr<IUnknown>::Share(object);
  Put(name, Kind::kObject)->object = keep;
  return QX_S_OK;
}

namespace {

HRESULT HandOutObject(Values::Entry* e, const char** name, IUnknown** object) {
  if (object) *object = nullptr;
  if (!e) return QX_E_FAIL;
  if (name) *name = e->name.c_str();
  if (object) e->object.CopyTo(object);
  return QX_S_OK;
}

}  // namespace

HRESULT Values::GetFirstObject(const char** name, IUnknown** object) {
  return HandOutObject(Step(Kind::kObject, true), name, object);
}

HRESULT Values::GetNextObject(const char** name, IUnknown** object) {
  return HandOutObject(Step(Kind::kObject, false), name, object);
}

// -------------------------------------------------------------- ValueMap

ValueMap::Entry& ValueMap::EntryList::push_back() {
  Entry* slot;
  if (size_ < kInline) {
    slot = &first_[size_];
  } else {
    if (!more_) more_ = std::make_unique<std::deque<Entry>>();
    slot = &more_->emplace_back();
  }
  ++size_;
  return *slot;
}

ValueMap::ValueMap() : ComObject("ValueMap") {}

ComPtr<ValueMap> ValueMap::Create() {
  return ComPtr<ValueMap>::Adopt(NewObject<ValueMap>());
}

ComPtr<ValueMap> ValueMap::From(IUnknown* object) {
  ComPtr<ValueMap> out;
  void* face = nullptr;
  if (object && QX_SUCCEEDED(object->QueryInterface(kIID_DevHostValueMap, &face))) {
    // Goes back through IQXDBValues, the type FindInterface cast to for every id it answers.
    out = ComPtr<ValueMap>::Adopt(static_cast<ValueMap*>(static_cast<IQXDBValues*>(face)));
  }
  return out;
}

void* ValueMap::FindInterface(const QXGUID& iid) {
  if (iid == IUnknown::iid || iid == IQXValueMap::iid || iid == IQXDBValues::iid ||
      iid == kIID_DevHostValueMap) {
    return static_cast<IQXDBValues*>(this);
  }
  return nullptr;
}

const ValueMap::Entry* ValueMap::Find(const std::string& name) const {
  for (const Entry& e : entries_) {
    // Case matters here, unlike in Values: "Title" and "title" are two entries.
    if (e.name == name) return &e;
  }
  return nullptr;
}

ValueMap::Entry* ValueMap::Put(const char* name, Type type) {
  for (size_t n = 0; n < entries_.size(); ++n) {
    Entry& e = entries_[n];
    if (e.name == name) {
      e.type = type;
      e.i = 0;
      e.d = 0;
      e.text.clear();
      return &e;
    }
  }
  Entry& entry = entries_.push_back();
  entry.name.assign(name);
  entry.type = type;
  return &entry;
}

HRESULT ValueMap::GetInt64(const char* name, int64_t* value) {
  if (!name || !value) return QX_E_INVALIDARG;
  const Entry* e = Find(name);
  // A bool also lives in the i field, but its type differs, so GetInt64 fails on an entry made by
  // SetBool.
  if (!e || e->type != Type::kInt64) return QX_E_FAIL;
  *value = e->i;
  return QX_S_OK;
}

HRESULT ValueMap::GetDouble(const char* name, double* value) {
  if (!name || !value) return QX_E_INVALIDARG;
  const Entry* e = Find(name);
  if (!e || e->type != Type::kDouble) return QX_E_FAIL;
  *value = e->d;
  return QX_S_OK;
}

// The text stays owned by the map: the pointer holds until that entry is set again or the map is
// released.
HRESULT ValueMap::GetText(const char* name, const char** text) {
  if (!text) return QX_E_INVALIDARG;
  *text = nullptr;
  if (!name) return QX_E_INVALIDARG;
  const Entry* e = Find(name);
  if (!e || e->type != Type::kText) return QX_E_FAIL;
  *text = e->text.c_str();
  return QX_S_OK;
}

HRESULT ValueMap::SetInt64(const char* name, int64_t value) {
  if (!name) return QX_E_INVALIDARG;
  Put(name, Type::kInt64)->i = value;
  return QX_S_OK;
}

HRESULT ValueMap::SetDouble(const char* name, double value) {
  if (!name) return QX_E_INVALIDARG;
  Put(name, Type::kDouble)->d = value;
  return QX_S_OK;
}

HRESULT ValueMap::SetBool(const char* name, int32_t value) {
  if (!name) return QX_E_INVALIDARG;
  // Any non-zero input is stored as 1, so -1 and 5 both become 1.
  Put(name, Type::kBool)->i = value ? 1 : 0;
  return QX_S_OK;
}

HRESULT ValueMap::SetText(const char* name, const char* text) {
  if (!name || !text) return QX_E_INVALIDARG;
  if (entries_.empty()) {
    // Nothing here for text to point into.
    Put(name, Type::kText)->text.assign(text);
    return QX_S_OK;
  }
  std::string copy(text);  // text may point into this map
  Put(name, Type::kText)->text.swap(copy);
  return QX_S_OK;
}

HRESULT ValueMap::SetNull(const char* name) {
  if (!name) return QX_E_INVALIDARG;
  Put(name, Type::kNull);
  return QX_S_OK;
}

}  // namespace devhost
