// The host's value containers.
//
// Values (IQXValues, IQXValues2, class CLSID_QXValues): a property list of
// named 32-bit integers, buffers, strings and objects, used for HTTP headers.
// Names compare without regard to ASCII case; one name holds one entry, so a
// Set of an existing name replaces it (in place when the kind stays, at the
// end of the order when the kind changes). Iteration runs per kind in
// insertion order; every kind has its own cursor. Names and buffers handed
// out follow the host's ownership rule (docs/host-interfaces.md): a name stays
// valid until its entry changes or the list is released, a buffer carries a
// reference for the receiver.
// SetString keeps a copy of the text; SetBuffer keeps the buffer itself.
//
// ValueMap (IQXValueMap and IQXDBValues, one object, class CLSID_QXValueMap):
// named typed values (int64, double, bool, text, null) in insertion order.
// Names compare exactly. Getters answer only for an entry of their own type.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devhost/ComObject.h"
#include "devhost/stubs/HostServices.h"

namespace devhost {

bool NamesEqualIgnoringCase(const char* a, const char* b);

class Values final : public ComObject<Values2Stub> {
 public:
  enum class Kind { kInteger, kBuffer, kString, kObject };
  struct Entry {
    std::string name;
    Kind kind = Kind::kInteger;
    uint32_t integer = 0;
    ComPtr<IQXByteBuffer> buffer;  // kBuffer and kString
    ComPtr<IUnknown> object;       // kObject
  };

  Values();
  static ComPtr<Values> Create();
  // The devhost list behind an interface pointer, or null.
  static ComPtr<Values> From(IUnknown* object);

  // C++ access for host code.
  void SetIntegerValue(const std::string& name, uint32_t value);
  void SetStringValue(const std::string& name, const std::string& text);
  bool GetIntegerValue(const std::string& name, uint32_t* value) const;
  bool GetStringValue(const std::string& name, std::string* text) const;  // string entries
  bool Has(const std::string& name) const;
  bool Remove(const std::string& name);
  const std::vector<std::unique_ptr<Entry>>& Entries() const { return entries_; }
  size_t Size() const { return entries_.size(); }

  // IQXValues
  HRESULT QXCALL SetInteger(const char* name, uint32_t value) override;
  HRESULT QXCALL GetInteger(const char* name, uint32_t* value) override;
  HRESULT QXCALL GetFirstInteger(const char** name, uint32_t* value) override;
  HRESULT QXCALL GetNextInteger(const char** name, uint32_t* value) override;
  HRESULT QXCALL SetBuffer(const char* name, IQXByteBuffer* buffer) override;
  HRESULT QXCALL GetFirstBuffer(const char** name, IQXByteBuffer** buffer) override;
  HRESULT QXCALL GetNextBuffer(const char** name, IQXByteBuffer** buffer) override;
  HRESULT QXCALL SetString(const char* name, IQXByteBuffer* value) override;
  HRESULT QXCALL GetString(const char* name, IQXByteBuffer** value) override;
  HRESULT QXCALL GetFirstString(const char** name, IQXByteBuffer** value) override;
  HRESULT QXCALL GetNextString(const char** name, IQXByteBuffer** value) override;
  // IQXValues2
  HRESULT QXCALL SetObject(const char* name, IUnknown* object) override;
  HRESULT QXCALL GetFirstObject(const char** name, IUnknown** object) override;
  HRESULT QXCALL GetNextObject(const char** name, IUnknown** object) override;

 protected:
  void* FindInterface(const QXGUID& iid) override;

 private:
  Entry* Find(const char* name) const;
  Entry* Put(const char* name, Kind kind);  // the entry to fill, replacing any
  Entry* Step(Kind kind, bool first);       // moves the kind's cursor

  std::vector<std::unique_ptr<Entry>> entries_;
  size_t cursor_[4] = {0, 0, 0, 0};  // index after the last entry handed out
};

class ValueMap final : public ComObject<DBValuesStub> {
 public:
  enum class Type { kInt64, kDouble, kBool, kText, kNull };
  struct Entry {
    std::string name;
    Type type = Type::kNull;
    int64_t i = 0;     // kInt64, kBool (0 or 1)
    double d = 0;      // kDouble
    std::string text;  // kText
  };

  // The entries in insertion order, each where it was put (a text handed
  // out stays valid while other entries are added): the first few inside
  // the map, so a map of a value or two (one per database write) costs no
  // allocation of its own, the others in a deque made when needed.
  class EntryList {
   public:
    class const_iterator {
     public:
      const_iterator(const EntryList* list, size_t i) : list_(list), i_(i) {}
      const Entry& operator*() const { return (*list_)[i_]; }
      const Entry* operator->() const { return &(*list_)[i_]; }
      const_iterator& operator++() {
        ++i_;
        return *this;
      }
      bool operator==(const const_iterator& o) const { return i_ == o.i_ && list_ == o.list_; }
      bool operator!=(const const_iterator& o) const { return !(*this == o); }

     private:
      const EntryList* list_;
      size_t i_;
    };

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const Entry& operator[](size_t i) const {
      return i < kInline ? first_[i] : (*more_)[i - kInline];
    }
    Entry& operator[](size_t i) { return i < kInline ? first_[i] : (*more_)[i - kInline]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }
    // A new entry at the end: empty, of type kNull.
    Entry& push_back();

   private:
    static constexpr size_t kInline = 2;
    Entry first_[kInline];
    std::unique_ptr<std::deque<Entry>> more_;
    size_t size_ = 0;
  };

  ValueMap();
  static ComPtr<ValueMap> Create();
  // The devhost map behind an interface pointer (IQXValueMap or IQXDBValues).
  static ComPtr<ValueMap> From(IUnknown* object);

  const EntryList& Entries() const { return entries_; }
  const Entry* Find(const std::string& name) const;
  size_t Size() const { return entries_.size(); }

  HRESULT QXCALL GetInt64(const char* name, int64_t* value) override;
  HRESULT QXCALL GetDouble(const char* name, double* value) override;
  HRESULT QXCALL GetText(const char* name, const char** text) override;
  HRESULT QXCALL SetInt64(const char* name, int64_t value) override;
  HRESULT QXCALL SetDouble(const char* name, double value) override;
  HRESULT QXCALL SetBool(const char* name, int32_t value) override;
  HRESULT QXCALL SetText(const char* name, const char* text) override;
  HRESULT QXCALL SetNull(const char* name) override;

 protected:
  void* FindInterface(const QXGUID& iid) override;

 private:
  Entry* Put(const char* name, Type type);
  EntryList entries_;
};

}  // namespace devhost
