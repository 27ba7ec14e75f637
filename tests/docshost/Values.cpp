/*
 * Implements the containers that pass data between host and plug-in: a byte buffer, an ordered
 * list of named values and a typed map. Values searches its lists with FindEntry and walks each
 * kind with its own cursor, while ValueMap looks names up exactly and checks the stored type. Text
 * handed out through an IQXByteBuffer is a fresh copy, whereas names and ValueMap's text are
 * pointers into the container and last only as long as the entry stays in place.
 */
#include "Values.h"

#include <cstring>

namespace docshost {
namespace {

// Names in IQXValues compare without regard to ASCII case (HTTP headers).
bool SameName(const std::string& a, const char* b) {
  // Comparing lengths first keeps the loop within both strings and stops a prefix from matching:
  // Accept is not Accept-Language.
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    // Only A to Z are folded, independent of the locale, so ETag equals etag while bytes outside
    // ASCII must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Returns a pointer to the first match so that setters can change the entry in place. The pointer
// is good only until the list grows.
template <class List>
auto* FindEntry(List& list, const char* name) {
  for (auto& entry : list) {
    if (SameName(entry.name, name)) return &entry;
  }
  // Both returns must deduce the same pointer type. The list[0] inside decltype is not evaluated,
  // so an empty list is fine.
  return static_cast<decltype(&list[0])>(nullptr);
}

}  // namespace

ComPtr<ByteBuffer> ByteBuffer::From(const std::string& text) {
  ComPtr<ByteBuffer> b = Make<ByteBuffer>();
  b->SetBytes(text.data(), static_cast<uint32_t>(text.size()));
  return b;
}

HRESULT ByteBuffer::SetBytes(const void* data, uint32_t length) {
  // Null is accepted with length 0, which empties the buffer.
  if (!data && length) return QX_E_POINTER;
  // One byte more than the content: 3 bytes of data make a vector of 4, and GetSize reports 3.
  bytes_.assign(length + 1, '\0');
  if (length) std::memcpy(bytes_.data(), data, length);
  return QX_S_OK;
}

// Keeps the content up to the new size and fills any growth with zeros.
HRESULT ByteBuffer::SetSize(uint32_t size) {
  bytes_.resize(static_cast<size_t>(size) + 1, '\0');
  // Needed when shrinking: cutting hello to 2 leaves an l at index 2, where the closing zero
  // belongs.
  bytes_[size] = '\0';
  return QX_S_OK;
}

std::string BufferText(IQXByteBuffer* buffer) {
  if (!buffer) return std::string();
  // A text in a buffer ends at its first zero byte: the plug-in's string
  // buffers count their terminating zero in GetSize.
  const char* bytes = buffer->GetBytes();
  const uint32_t size = buffer->GetSize();
  // The search stops at size, so a buffer without a zero yields all its bytes, while abc plus a
  // counted zero (size 4) yields 3 characters.
  const void* zero = std::memchr(bytes, 0, size);
  return std::string(bytes, zero ? static_cast<const char*>(zero) - bytes : size);
}

void* Values::Face(const QXGUID& iid) {
  if (Is(iid, QXIID_IUnknown) || Is(iid, QXIidOf<IQXValues>()) || Is(iid, QXIidOf<IQXValues2>())) {
    // The same pointer answers for all three ids. The cast must stay, because a void pointer does
    // not remember which base it came from.
    return static_cast<IQXValues2*>(this);
  }
  Note("IQXValues asked for " + IidName(iid));
  return nullptr;
}

// A name already present, in whatever case, gets the new value but keeps its place and first
// spelling.
HRESULT Values::SetInteger(const char* name, uint32_t value) {
  if (!name) return QX_E_POINTER;
  if (auto* e = FindEntry(integers_, name)) {
    e->value = value;
  } else {
    integers_.push_back({name, value});
  }
  return QX_S_OK;
}

HRESULT Values::GetInteger(const char* name, uint32_t* value) {
  if (!name || !value) return QX_E_POINTER;
  auto* e = FindEntry(integers_, name);
  if (!e) return QX_E_FAIL;
  *value = e->value;
  return QX_S_OK;
}

// Rewinds the integer cursor and takes the first step. The cursor belongs to the object, so two
// walks over the integers at once would disturb each other.
HRESULT Values::GetFirstInteger(const char** name, uint32_t* value) {
  nextInteger_ = 0;
  return GetNextInteger(name, value);
}

HRESULT Values::GetNextInteger(const char** name, uint32_t* value) {
  if (nextInteger_ >= integers_.size()) return QX_E_FAIL;
  const auto& e = integers_[nextInteger_++];
  // Points into the entry: adding another integer may move the list and leave this pointer
  // dangling.
  if (name) *name = e.name.c_str();
  if (value) *value = e.value;
  return QX_S_OK;
}

HRESULT Values::SetBuffer(const char* name, IQXByteBuffer* buffer) {
  if (!name) return QX_E_POINTER;
  if (auto* e = FindEntry(buffers_, name)) {
    // Keeps the buffer object itself, not a copy, so later changes to its bytes show up here.
    // SetString copies the text instead.
    e->value = ComPtr<IQXByteBuffer>::Share(buffer);
  } else {
    buffers_.push_back({name, ComPtr<IQXByteBuffer>::Share(buffer)});
  }
  return QX_S_OK;
}

HRESULT Values::GetFirstBuffer(const char** name, IQXByteBuffer** buffer) {
  nextBuffer_ = 0;
  return GetNextBuffer(name, buffer);
}

HRESULT Values::GetNextBuffer(const char** name, IQXByteBuffer** buffer) {
  // Cleared before the end check, so the call that ends the walk leaves null rather than the
  // previous buffer.
  if (buffer) *buffer = nullptr;
  if (nextBuffer_ >= buffers_.size()) return QX_E_FAIL;
  const auto& e = buffers_[nextBuffer_++];
  if (name) *name = e.name.c_str();
  if (buffer) e.value.CopyTo(buffer);
  return QX_S_OK;
}

HRESULT Values::SetString(const char* name, IQXByteBuffer* value) {
  if (!name) return QX_E_POINTER;
  // A null buffer is stored as an empty text, and bytes after the first zero are dropped.
  PutString(name, BufferText(value));
  return QX_S_OK;
}

HRESULT Values::GetString(const char* name, IQXByteBuffer** value) {
  if (!name || !value) return QX_E_POINTER;
  *value = nullptr;
  auto* e = FindEntry(strings_, name);
  if (!e) return QX_E_FAIL;
  *value = ByteBuffer::From(e->value).Detach();
  return QX_S_OK;
}

HRESULT Values::GetFirstString(const char** name, IQXByteBuffer** value) {
  nextString_ = 0;
  return GetNextString(name, value);
}

HRESULT Values::GetNextString(const char** name, IQXByteBuffer** value) {
  if (value) *value = nullptr;
  if (nextString_ >= strings_.size()) return QX_E_FAIL;
  const auto& e = strings_[nextString_++];
  if (name) *name = e.name.c_str();
  if (value) *value = ByteBuffer::From(e.value).Detach();
  return QX_S_OK;
}

HRESULT Values::SetObject(const char* name, IUnknown* object) {
  if (!name) return QX_E_POINTER;
  // Appends without looking for the name: setting one name twice leaves two entries, and the walk
  // returns both in order.
  objects_.push_back({name, ComPtr<IUnknown>::Share(object)});
  return QX_S_OK;
}

HRESULT Values::GetFirstObject(const char** name, IUnknown** object) {
  nextObject_ = 0;
  return GetNextObject(name, object);
}

HRESULT Values::GetNextObject(const char** name, IUnknown** object) {
  if (object) *object = nullptr;
  if (nextObject_ >= objects_.size()) return QX_E_FAIL;
  const auto& e = objects_[nextObject_++];
  if (name) *name = e.name.c_str();
  if (object) e.value.CopyTo(object);
  return QX_S_OK;
}

// Storing Accept and then accept leaves one entry, spelled Accept, with the second value.
void Values::PutString(const std::string& name, const std::string& value) {
  if (auto* e = FindEntry(strings_, name.c_str())) {
    e->value = value;
  } else {
    strings_.push_back({name, value});
  }
}

// Leaves *value untouched when the name is missing.
bool Values::FindString(const std::string& name, std::string* value) const {
  for (const auto& e : strings_) {
    if (SameName(e.name, name.c_str())) {
      *value = e.value;
      return true;
    }
  }
  return false;
}

// Copies in insertion order without moving the cursor, so the host can look while the plug-in is
// in the middle of a walk.
std::vector<std::pair<std::string, std::string>> Values::Strings() const {
  std::vector<std::pair<std::string, std::string>> all;
  for (const auto& e : strings_) all.emplace_back(e.name, e.value);
  return all;
}

std::vector<std::pair<std::string, uint32_t>> Values::Integers() const {
  std::vector<std::pair<std::string, uint32_t>> all;
  for (const auto& e : integers_) all.emplace_back(e.name, e.value);
  return all;
}

void* ValueMap::Face(const QXGUID& iid) {
  if (Is(iid, QXIID_IUnknown) || Is(iid, QXIidOf<IQXValueMap>()) ||
      Is(iid, QXIidOf<IQXDBValues>())) {
    if (Is(iid, QXIidOf<IQXDBValues>())) Note("a value map was asked for IQXDBValues");
    return static_cast<IQXDBValues*>(this);
  }
  Note("IQXValueMap asked for " + IidName(iid));
  return nullptr;
}

HRESULT ValueMap::GetInt64(const char* name, int64_t* value) {
  if (!name || !value) return QX_E_POINTER;
  auto it = entries_.find(name);
  // The type must match exactly: a stored double fails here, but a value from SetBool reads back
  // as 0 or 1.
  if (it == entries_.end() || it->second.type != Value::kInt) return QX_E_FAIL;
  *value = it->second.i;
  return QX_S_OK;
}

HRESULT ValueMap::GetDouble(const char* name, double* value) {
  if (!name || !value) return QX_E_POINTER;
  auto it = entries_.find(name);
  if (it == entries_.end() || it->second.type != Value::kDouble) return QX_E_FAIL;
  *value = it->second.d;
  return QX_S_OK;
}

HRESULT ValueMap::GetText(const char* name, const char** text) {
  if (!name || !text) return QX_E_POINTER;
  *text = nullptr;
  auto it = entries_.find(name);
  // Null entries fail like missing ones, and *text is already null by then.
  if (it == entries_.end() || it->second.type != Value::kText) return QX_E_FAIL;
  *text = it->second.text.c_str();
  return QX_S_OK;
}

HRESULT ValueMap::SetInt64(const char* name, int64_t value) {
  if (!name) return QX_E_POINTER;
  // Replaces the whole value, type included, so a name that held text becomes an integer.
  entries_[name] = Value::Int(value);
  return QX_S_OK;
}

HRESULT ValueMap::SetDouble(const char* name, double value) {
  if (!name) return QX_E_POINTER;
  entries_[name] = Value::Double(value);
  return QX_S_OK;
}

HRESULT ValueMap::SetBool(const char* name, int32_t value) {
  if (!name) return QX_E_POINTER;
  // Booleans have no type of their own; any nonzero value, such as 5, is stored as the integer 1.
  entries_[name] = Value::Int(value ? 1 : 0);
  return QX_S_OK;
}

HRESULT ValueMap::SetText(const char* name, const char* text) {
  if (!name) return QX_E_POINTER;
  // A null pointer stores a null value, while an empty string stays a text of length 0.
  entries_[name] = text ? Value::Text(text) : Value();
  return QX_S_OK;
}

HRESULT ValueMap::SetNull(const char* name) {
  if (!name) return QX_E_POINTER;
  entries_[name] = Value();
  return QX_S_OK;
}

const ValueMap* ValueMap::Of(IQXValueMap* map) {
  if (!map) return nullptr;
  auto* mine = static_cast<ValueMap*>(static_cast<IQXDBValues*>(map));
  return mine->magic_ == 0x56414c53u ? mine : nullptr;
}

}  // namespace docshost
