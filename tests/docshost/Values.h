// Byte buffers, the named values of HTTP headers (IQXValues) and the typed
// value maps of database writes (IQXValueMap, IQXDBValues).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Object.h"

namespace docshost {

// One typed value of a database row or a value map.
struct Value {
  // Tells which of the fields below counts. A default-made Value is null, which is how ValueMap
  // stores nulls.
  enum Type { kNull, kInt, kDouble, kText } type = kNull;
  int64_t i = 0;
  double d = 0;
  std::string text;

  // These makers set the type together with its field, so the two cannot disagree; the other
  // fields keep their defaults.
  static Value Int(int64_t v) {
    Value x;
    x.type = kInt;
    x.i = v;
    return x;
  }
  static Value Double(double v) {
    Value x;
    x.type = kDouble;
    x.d = v;
    return x;
  }
  static Value Text(std::string v) {
    Value x;
    x.type = kText;
    // The parameter is taken by value and moved, so a caller's temporary is not copied again.
    x.text = std::move(v);
    return x;
  }
};
using Row = std::map<std::string, Value>;

// A resizable block of bytes whose storage carries one extra zero, so the content can also be read
// as a C string. Every change of length must keep that extra byte, because GetSize and Text
// subtract it.
class ByteBuffer : public Object<ByteBuffer, IQXByteBuffer> {
 public:
  // Starts with just the closing zero, so a new buffer has size 0 and GetBytes already points to a
  // valid empty string.
  ByteBuffer() : Object("ByteBuffer"), bytes_(1, '\0') {}
  static ComPtr<ByteBuffer> From(const std::string& text);

  void* Face(const QXGUID& iid) {
    return Is(iid, QXIID_IUnknown) ? static_cast<IQXByteBuffer*>(this) : nullptr;
  }
  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL SetBytes(const void* data, uint32_t length) override;
  HRESULT QXCALL SetSize(uint32_t size) override;
  // Cannot wrap below zero, since the vector holds at least the closing zero.
  uint32_t QXCALL GetSize() override { return static_cast<uint32_t>(bytes_.size() - 1); }
  // Writable, so a caller can call SetSize first and then fill the bytes in place. SetSize and
  // SetBytes may move the storage, so the pointer has to be fetched again after either.
  char* QXCALL GetBytes() override { return bytes_.data(); }

  // Takes the full size, zeros inside included: for the four bytes a, b, zero, c it gives 4
  // characters, where BufferText gives 2.
  std::string Text() const { return std::string(bytes_.data(), bytes_.size() - 1); }

 private:
  std::vector<char> bytes_;  // always one zero byte past the content
};

// The text in a buffer, up to its first zero byte.
std::string BufferText(IQXByteBuffer* buffer);

// Named values in four separate lists: integers, buffers, strings and objects. The same name may
// stand in several of them, since a setter or getter looks only at its own kind. The plug-in walks
// a list with a GetFirst call followed by GetNext calls until one fails.
class Values : public Object<Values, IQXValues2> {
 public:
  Values() : Object("Values") {}
  void* Face(const QXGUID& iid);

  HRESULT QXCALL SetInteger(const char* name, uint32_t value) override;
  HRESULT QXCALL GetInteger(const char* name, uint32_t* value) override;
  HRESULT QXCALL GetFirstInteger(const char** name, uint32_t* value) override;
  HRESULT QXCALL GetNextInteger(const char** name, uint32_t* value) override;
  HRESULT QXCALL SetBuffer(const char* name, IQXByteBuffer* buffer) override;
  HRESULT QXCALL Reserved8() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL GetFirstBuffer(const char** name, IQXByteBuffer** buffer) override;
  HRESULT QXCALL GetNextBuffer(const char** name, IQXByteBuffer** buffer) override;
  HRESULT QXCALL SetString(const char* name, IQXByteBuffer* value) override;
  HRESULT QXCALL GetString(const char* name, IQXByteBuffer** value) override;
  HRESULT QXCALL GetFirstString(const char** name, IQXByteBuffer** value) override;
  HRESULT QXCALL GetNextString(const char** name, IQXByteBuffer** value) override;
  HRESULT QXCALL SetObject(const char* name, IUnknown* object) override;
  HRESULT QXCALL Reserved16() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL GetFirstObject(const char** name, IUnknown** object) override;
  HRESULT QXCALL GetNextObject(const char** name, IUnknown** object) override;

  // For the host's own side.
  void PutString(const std::string& name, const std::string& value);
  // Matches names without regard to ASCII case, as the plug-in's own lookups do.
  bool FindString(const std::string& name, std::string* value) const;
  std::vector<std::pair<std::string, std::string>> Strings() const;
  std::vector<std::pair<std::string, uint32_t>> Integers() const;

 private:
  template <class T>
  struct Entry {
    std::string name;
    T value;
  };
  // Vectors rather than maps, so that a walk returns entries in the order they were added and the
  // first spelling of a name is kept.
  std::vector<Entry<uint32_t>> integers_;
  std::vector<Entry<ComPtr<IQXByteBuffer>>> buffers_;
  std::vector<Entry<std::string>> strings_;
  std::vector<Entry<ComPtr<IUnknown>>> objects_;
  // The index of the next entry to return, one for each list, so walking strings does not disturb
  // a walk over integers. Reaching the end does not rewind; only a GetFirst call does.
  size_t nextInteger_ = 0, nextBuffer_ = 0, nextString_ = 0, nextObject_ = 0;
};

// Typed values under exact, case-sensitive names, unlike Values. Each name holds one value, and a
// getter fails unless the stored type is its own.
class ValueMap : public Object<ValueMap, IQXDBValues> {
 public:
  ValueMap() : Object("ValueMap") {}
  void* Face(const QXGUID& iid);

  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL GetInt64(const char* name, int64_t* value) override;
  HRESULT QXCALL GetDouble(const char* name, double* value) override;
  HRESULT QXCALL Reserved6() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL GetText(const char* name, const char** text) override;
  HRESULT QXCALL Reserved8() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved9() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved10() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved11() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved12() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL SetInt64(const char* name, int64_t value) override;
  HRESULT QXCALL SetDouble(const char* name, double value) override;
  HRESULT QXCALL SetBool(const char* name, int32_t value) override;
  HRESULT QXCALL SetText(const char* name, const char* text) override;
  HRESULT QXCALL Reserved17() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL SetNull(const char* name) override;

  // A live view, not a copy: later setters show through it, and it ends with the map.
  const Row& Entries() const { return entries_; }
  // The map behind a value map this host made, or null.
  static const ValueMap* Of(IQXValueMap* map);

 private:
  uint32_t magic_ = 0x56414c53u;
  // Sorted by name, so the order in which values were set is not kept.
  Row entries_;
};

}  // namespace docshost
