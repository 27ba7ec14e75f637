// LibraryWatchMap: the ordered map from a library's ModTime property id to
// the library id. Keys are unique signed 64-bit numbers; a sorted array on
// the module's bound allocator, searched by halving.
#pragma once

#include <cstdint>

class LibraryWatchMap {
 public:
  LibraryWatchMap() noexcept = default;
  LibraryWatchMap(const LibraryWatchMap&) = delete;
  LibraryWatchMap& operator=(const LibraryWatchMap&) = delete;
  ~LibraryWatchMap() { Clear(); }

  // Adds the entry or replaces the value of an existing key. False when
  // memory ran out; the map is then as it was.
  bool Set(int64_t key, int64_t value) noexcept;
  // True and *value when the key is present; *value untouched otherwise.
  bool Find(int64_t key, int64_t* value) const noexcept;
  // Removes every entry and frees the storage.
  void Clear() noexcept;

  int32_t Count() const noexcept { return count_; }
  // The i-th entry in key order, 0 <= i < Count().
  int64_t KeyAt(int32_t i) const noexcept { return entries_[i].key; }
  int64_t ValueAt(int32_t i) const noexcept { return entries_[i].value; }

 private:
  struct Entry {
    int64_t key;
    int64_t value;
  };
  // The first index whose key is not less than key (count_ when none).
  int32_t LowerBound(int64_t key) const noexcept;

  Entry* entries_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};
