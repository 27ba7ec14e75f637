/*
 * Keeps the entries in one array, sorted by key and without duplicates. Lookup and insertion start
 * from the same binary search, which gives either the entry's index or the index where it belongs.
 * A full array is replaced by a larger one, and the old one is released only after the copy, so a
 * failed allocation leaves the map intact.
 */
#include "library/LibraryWatchMap.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace {
constexpr int32_t kFirstCapacity = 8;
constexpr int32_t kMaxCapacity = 0x10000000;  // keeps the count inside int32_t
}  // namespace

int32_t LibraryWatchMap::LowerBound(int64_t key) const noexcept {
  int32_t low = 0;
  int32_t high = count_;
  while (low < high) {
    // For keys 10, 20, 30 and key 25, mid is 1, then 2, and the result is 2, the index of 30.
    const int32_t mid = low + (high - low) / 2;
    if (entries_[mid].key < key) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

bool LibraryWatchMap::Set(int64_t key, int64_t value) noexcept {
  const int32_t at = LowerBound(key);
  if (at < count_ && entries_[at].key == key) {
    entries_[at].value = value;
    return true;
  }
  if (count_ == capacity_) {
    if (capacity_ >= kMaxCapacity) return false;
    const int32_t grown = capacity_ ? capacity_ * 2 : kFirstCapacity;
    // 2^28 entries of 16 bytes are 4 GiB: more than a 32-bit size_t holds,
    // and an array new whose size overflows throws even in its nothrow form.
    if (static_cast<size_t>(grown) > SIZE_MAX / sizeof(Entry)) return false;
    Entry* bigger = new (std::nothrow) Entry[grown];
    if (!bigger) return false;
    for (int32_t i = 0; i < count_; ++i) bigger[i] = entries_[i];
    delete[] entries_;
    entries_ = bigger;
    capacity_ = grown;
  }
  // Runs from the end down, so that each entry is copied before its slot is overwritten.
  for (int32_t i = count_; i > at; --i) entries_[i] = entries_[i - 1];
  entries_[at].key = key;
  entries_[at].value = value;
  ++count_;
  return true;
}

bool LibraryWatchMap::Find(int64_t key, int64_t* value) const noexcept {
  const int32_t at = LowerBound(key);
  if (at >= count_ || entries_[at].key != key) return false;
  if (value) *value = entries_[at].value;
  return true;
}

void LibraryWatchMap::Clear() noexcept {
  // The reset members let a later Set start again at kFirstCapacity.
  delete[] entries_;
  entries_ = nullptr;
  count_ = 0;
  capacity_ = 0;
}
