// CQXByteString: the plug-in's shared, copy-on-write byte string.
//
// Copies share one reference-counted storage record; every change first
// makes the record private. A string without storage is the empty text "".
// All memory comes from the module's bound allocator; an allocation that
// fails leaves the string as it was (or empty) instead of throwing, and the
// operations that can fail report it through their bool result.
#pragma once

#include <cstdarg>
#include <cstdint>

class CQXByteString {
 public:
  // Returns the new buffer size for a buffer of `current` bytes that must
  // hold `needed` bytes.
  typedef int32_t (*GrowthRule)(int32_t current, int32_t needed);
  // Doubles the current size until it is at least the needed size.
  static int32_t DefaultGrowth(int32_t current, int32_t needed);

  explicit CQXByteString(GrowthRule rule = nullptr) noexcept;
  CQXByteString(const char* text, GrowthRule rule = nullptr) noexcept;  // NOLINT: implicit
  // Copies at most count bytes, stopping at the first zero byte.
  CQXByteString(const void* bytes, int32_t count, GrowthRule rule = nullptr) noexcept;
  CQXByteString(const CQXByteString& other) noexcept;
  ~CQXByteString();

  CQXByteString& operator=(const CQXByteString& other) noexcept;
  CQXByteString& operator=(const char* text) noexcept;

  // Replaces the text. False when memory ran out (the string is then empty).
  bool Assign(const char* text) noexcept;
  // Appends count bytes (count 0: nothing). To a string with storage the
  // bytes are copied as they are, zero bytes included; a string without
  // storage takes them up to the first zero byte. False when memory ran out
  // (the string is unchanged) or for a negative count or null bytes.
  bool Append(const void* bytes, int32_t count) noexcept;
  bool Append(const char* text) noexcept;
  bool Append(const CQXByteString& other) noexcept;
  // A zero character appends nothing.
  bool Append(char c) noexcept;
  CQXByteString& operator+=(const char* text) noexcept;
  CQXByteString& operator+=(const CQXByteString& other) noexcept;
  CQXByteString& operator+=(char c) noexcept;

  // printf-exact formatting; an empty result, or a text that does not fit,
  // leaves the string empty. False when memory ran out.
  bool Format(const char* format, ...) noexcept
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  bool FormatV(const char* format, va_list args) noexcept;
  bool AppendFormat(const char* format, ...) noexcept
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;

  // Drops this string's share of the record; the string becomes empty.
  void Release() noexcept;
  // Shrinks the buffer to length + 1 (an empty text drops the storage).
  void Compact() noexcept;

  // The text, or "" without storage. Valid until the string changes.
  const char* Text() const noexcept;
  int32_t Length() const noexcept;
  bool IsEmpty() const noexcept {
    return Length() == 0;
  }
  // Bytes allocated for the buffer (0 without storage).
  int32_t BufferSize() const noexcept;
  // True when this string and other share one storage record.
  bool SharesStorageWith(const CQXByteString& other) const noexcept;

 private:
  struct Storage;
  // A record of one reference owning `buffer` (size bytes, length 0; the
  // caller terminates the text), or null when memory ran out (the buffer is
  // then freed).
  static Storage* NewRecord(char* buffer, int32_t size) noexcept;
  // A private record holding a copy of count bytes.
  static Storage* NewRecordWith(const void* bytes, int32_t count) noexcept;
  // Drops one reference; the last frees the record and its buffer.
  static void DropRecord(Storage* storage) noexcept;
  bool MakePrivate() noexcept;
  bool Grow(int32_t needed) noexcept;

  Storage* storage_ = nullptr;
  GrowthRule rule_ = nullptr;
};

CQXByteString operator+(const CQXByteString& left, const CQXByteString& right) noexcept;
CQXByteString operator+(const CQXByteString& left, const char* right) noexcept;
CQXByteString operator+(const CQXByteString& left, char right) noexcept;
