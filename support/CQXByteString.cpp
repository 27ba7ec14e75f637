// CQXByteString: shared, copy-on-write byte string on the bound allocator.
#include "support/CQXByteString.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "support/PlainFormat.h"

// The record owns buffer and is shared by the strings copied from one another. Apart from refs,
// its fields may change only while refs is 1, because other holders read them without a lock.
struct CQXByteString::Storage {
  std::atomic<int32_t> refs;
  int32_t length;      // bytes before the terminating zero
  int32_t bufferSize;  // bytes allocated for buffer, >= length + 1
  char* buffer;
};

namespace {

// Length of the text in at most count bytes, stopping at the first zero.
int32_t BoundedLength(const void* bytes, int32_t count) noexcept {
  const void* zero = std::memchr(bytes, 0, static_cast<size_t>(count));
  return zero ? static_cast<int32_t>(static_cast<const char*>(zero) -
                                     static_cast<const char*>(bytes))
              : count;
}

// Null counts as length 0. A text too long for int32_t gives INT32_MAX, which NewRecordWith,
// Assign and Append turn into a failure, so it never reaches a copy.
int32_t TextLength(const char* text) noexcept {
  if (!text) return 0;
  size_t n = std::strlen(text);
  return n >= static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);
}

}  // namespace

CQXByteString::Storage* CQXByteString::NewRecord(char* buffer, int32_t size) noexcept {
  Storage* storage = new (std::nothrow) Storage;
  if (!storage) {
    delete[] buffer;
    return nullptr;
  }
  storage->refs.store(1, std::memory_order_relaxed);
  storage->length = 0;
  storage->bufferSize = size;
  storage->buffer = buffer;
  return storage;
}

CQXByteString::Storage* CQXByteString::NewRecordWith(const void* bytes, int32_t count) noexcept {
  // INT32_MAX is refused because count + 1, the size with the terminator, would overflow.
  if (count < 0 || count >= INT32_MAX) return nullptr;
  char* buffer = new (std::nothrow) char[static_cast<size_t>(count) + 1];
  if (!buffer) return nullptr;
  Storage* storage = NewRecord(buffer, count + 1);
  // NewRecord has already freed the buffer when it fails, so freeing it here would do so twice.
  if (!storage) return nullptr;
  std::memcpy(storage->buffer, bytes, static_cast<size_t>(count));
  storage->buffer[count] = '\0';
  storage->length = count;
  return storage;
}

void CQXByteString::DropRecord(Storage* storage) noexcept {
  // The release half publishes this holder's last use of the record, and the acquire half lets the
  // thread that drops the last reference see those of the others before it deletes.
  if (storage && storage->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete[] storage->buffer;
    delete storage;
  }
}

// Doubles rather than adds, so that many small appends cause few reallocations. From 10 bytes with
// 35 needed the size goes 20, 40 and 40 is returned.
int32_t CQXByteString::DefaultGrowth(int32_t current, int32_t needed) {
  if (current >= needed) return current;
  if (current < 1) return needed;
  int32_t size = current;
  while (size < needed) {
    // One more doubling would overflow, so the exact need is returned instead.
    if (size > INT32_MAX / 2) return needed;
    size *= 2;
  }
  return size;
}

CQXByteString::CQXByteString(GrowthRule rule) noexcept : rule_(rule) {}

CQXByteString::CQXByteString(const char* text, GrowthRule rule) noexcept : rule_(rule) {
  int32_t length = TextLength(text);
  if (length > 0) storage_ = NewRecordWith(text, length);
}

CQXByteString::CQXByteString(const void* bytes, int32_t count, GrowthRule rule) noexcept
    : rule_(rule) {
  if (!bytes || count <= 0) return;
  int32_t length = BoundedLength(bytes, count);
  if (length > 0) storage_ = NewRecordWith(bytes, length);
}

CQXByteString::CQXByteString(const CQXByteString& other) noexcept
    : storage_(other.storage_), rule_(other.rule_) {
  // Relaxed order is enough: the other string holds a reference, so the record cannot go away
  // during the increment.
  if (storage_) storage_->refs.fetch_add(1, std::memory_order_relaxed);
}

CQXByteString::~CQXByteString() {
  Release();
}

CQXByteString& CQXByteString::operator=(const CQXByteString& other) noexcept {
  if (this == &other) return *this;
  if (other.storage_) other.storage_->refs.fetch_add(1, std::memory_order_relaxed);
  Storage* old = storage_;
  storage_ = other.storage_;
  // Copy assignment takes over the growth rule as well; assigning a plain text keeps the present
  // one.
  rule_ = other.rule_;
  DropRecord(old);
  return *this;
}

CQXByteString& CQXByteString::operator=(const char* text) noexcept {
  Assign(text);
  return *this;
}

// Must succeed before the record is changed in place. A count of 1 means no other string can see
// the change. Otherwise the text moves into a new record of exactly length + 1 bytes, so spare
// room is not carried over; on failure the string still shares the old record.
bool CQXByteString::MakePrivate() noexcept {
  if (!storage_ || storage_->refs.load(std::memory_order_acquire) == 1) return true;
  Storage* copy = NewRecordWith(storage_->buffer, storage_->length);
  if (!copy) return false;
  DropRecord(storage_);
  storage_ = copy;
  return true;
}

// Expects a private record, since it replaces the buffer inside it. Pointers into the old buffer
// are dead afterwards; a failed allocation leaves buffer and text as they were.
bool CQXByteString::Grow(int32_t needed) noexcept {
  if (!storage_ || needed <= storage_->bufferSize) return true;
  GrowthRule rule = rule_ ? rule_ : DefaultGrowth;
  int32_t size = rule(storage_->bufferSize, needed);
  // A caller's growth rule may return too little; the need is the lower limit whatever it says.
  if (size < needed) size = needed;
  char* buffer = new (std::nothrow) char[static_cast<size_t>(size)];
  if (!buffer) return false;
  int32_t keep = storage_->length < size ? storage_->length : size - 1;
  std::memcpy(buffer, storage_->buffer, static_cast<size_t>(keep));
  buffer[keep] = '\0';
  delete[] storage_->buffer;
  storage_->buffer = buffer;
  storage_->bufferSize = size;
  storage_->length = keep;
  return true;
}

// Reuses the buffer when the text fits, so assigning "" to a string with storage keeps the buffer
// and sets the length to 0. Without storage an empty text allocates nothing.
bool CQXByteString::Assign(const char* text) noexcept {
  int32_t length = TextLength(text);
  if (!storage_) {
    if (length == 0) return true;
    storage_ = NewRecordWith(text, length);
    return storage_ != nullptr;
  }
  if (!MakePrivate() || length == INT32_MAX) {
    Release();
    return false;
  }
  if (storage_->bufferSize < length + 1) {
    // The text cannot lie inside our own, smaller buffer, so the old buffer
    // can go before the copy.
    char* buffer = new (std::nothrow) char[static_cast<size_t>(length) + 1];
    if (!buffer) {
      Release();
      return false;
    }
    delete[] storage_->buffer;
    storage_->buffer = buffer;
    storage_->bufferSize = length + 1;
  }
  // The text may be a part of this string's own buffer.
  std::memmove(storage_->buffer, text ? text : "", static_cast<size_t>(length));
  storage_->buffer[length] = '\0';
  storage_->length = length;
  return true;
}

// The steps depend on their order: make the record private, check the size, note where the source
// lies, grow, copy. Appending an unshared "abc" to itself needs 7 bytes, grows the buffer from 4
// to 8 by the default rule, finds the source again at offset 0 and copies 3 bytes behind the old
// text.
bool CQXByteString::Append(const void* bytes, int32_t count) noexcept {
  if (count == 0) return true;
  if (!bytes || count < 0) return false;
  if (!storage_) {
    int32_t length = BoundedLength(bytes, count);
    if (length == 0) return true;
    storage_ = NewRecordWith(bytes, length);
    return storage_ != nullptr;
  }
  if (!MakePrivate()) return false;
  // Subtracting keeps the test itself from overflowing. With length 2147483640 a count of 6 still
  // passes, needing INT32_MAX bytes with the terminator, and 7 is refused.
  if (storage_->length > INT32_MAX - 1 - count) return false;
  // Appending a part of this string's own text: growing frees the buffer the
  // bytes live in, so keep their offset instead of the pointer.
  const char* source = static_cast<const char*>(bytes);
  const char* begin = storage_->buffer;
  bool own = source >= begin && source < begin + storage_->bufferSize;
  size_t offset = own ? static_cast<size_t>(source - begin) : 0;
  if (!Grow(storage_->length + count + 1)) return false;
  if (own) source = storage_->buffer + offset;
  std::memmove(storage_->buffer + storage_->length, source, static_cast<size_t>(count));
  storage_->length += count;
  storage_->buffer[storage_->length] = '\0';
  return true;
}

bool CQXByteString::Append(const char* text) noexcept {
  return Append(text, TextLength(text));
}

bool CQXByteString::Append(const CQXByteString& other) noexcept {
  return Append(other.Text(), other.Length());
}

bool CQXByteString::Append(char c) noexcept {
  // Append copies bytes as they are to a string with storage, so without this test the zero would
  // be counted in the length.
  if (c == '\0') return true;
  return Append(&c, 1);
}

// The += operators drop the result of Append, so a failure shows only as an unchanged text.
// Callers that must know use Append.
CQXByteString& CQXByteString::operator+=(const char* text) noexcept {
  Append(text);
  return *this;
}

CQXByteString& CQXByteString::operator+=(const CQXByteString& other) noexcept {
  Append(other);
  return *this;
}

CQXByteString& CQXByteString::operator+=(char c) noexcept {
  Append(c);
  return *this;
}

bool CQXByteString::Format(const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  bool ok = FormatV(format, args);
  va_end(args);
  return ok;
}

// Formats in two passes, one to measure and one to write, then trims the buffer. "x=%d" with 42
// measures 4, gets a buffer of 133 bytes, and Compact brings it down to 5.
bool CQXByteString::FormatV(const char* format, va_list args) noexcept {
  if (!format) {
    Release();
    return true;
  }
  // The estimate: the format's literal characters plus what each conversion
  // produces with its flags, width and precision, which is the length a
  // measuring pass reports. Numbers are written as in the "C" locale
  // whatever the process locale (PlainFormat).
  va_list measure;
  // The measuring pass uses up its argument list, and args is still needed for the writing pass.
  va_copy(measure, args);
  int estimate = PlainFormatV(nullptr, 0, format, measure);
  va_end(measure);
  if (estimate < 0) {  // an encoding error: the result is empty
    Release();
    return true;
  }
  // Keeps the sum for size below from overflowing.
  if (estimate > INT32_MAX - 129) {
    Release();
    return false;
  }
  const int32_t size = estimate + 129;

  // The text goes into a new buffer and the old one is freed only
  // afterwards, so an argument may point into this string's own text.
  char* buffer = new (std::nothrow) char[static_cast<size_t>(size)];
  if (!buffer) {
    Release();
    return false;
  }
  int written = PlainFormatV(buffer, static_cast<size_t>(size), format, args);
  // A failed or cut second pass becomes length 0, which makes Compact drop the storage, so no
  // partial text is left.
  int32_t length = (written < 0 || written >= size) ? -1 : written;

  if (storage_ && storage_->refs.load(std::memory_order_acquire) == 1) {
    delete[] storage_->buffer;
    storage_->buffer = buffer;
    storage_->bufferSize = size;
  } else {
    // Other copies keep the shared record and its text.
    Storage* record = NewRecord(buffer, size);
    // The new buffer is already freed by NewRecord here; only this string's share of the old
    // record remains to be dropped.
    if (!record) {
      Release();
      return false;
    }
    DropRecord(storage_);
    storage_ = record;
  }
  storage_->length = length < 0 ? 0 : length;
  storage_->buffer[storage_->length] = '\0';
  Compact();
  return true;
}

// Formats into a temporary, so a failure leaves this string's text alone and the arguments may
// point into it. An empty result appends nothing and still counts as success.
bool CQXByteString::AppendFormat(const char* format, ...) noexcept {
  CQXByteString formatted(rule_);
  va_list args;
  va_start(args, format);
  bool ok = formatted.FormatV(format, args);
  va_end(args);
  return ok && Append(formatted);
}

void CQXByteString::Release() noexcept {
  Storage* old = storage_;
  storage_ = nullptr;
  DropRecord(old);
}

void CQXByteString::Compact() noexcept {
  if (!storage_) return;
  if (storage_->length < 1) {
    Release();
    return;
  }
  // A shared string gets a private copy here, which already has the exact size, so the second test
  // then ends the work.
  if (!MakePrivate() || storage_->bufferSize == storage_->length + 1) return;
  char* buffer = new (std::nothrow) char[static_cast<size_t>(storage_->length) + 1];
  if (!buffer) return;  // the larger buffer stays; nothing is lost
  std::memcpy(buffer, storage_->buffer, static_cast<size_t>(storage_->length) + 1);
  delete[] storage_->buffer;
  storage_->buffer = buffer;
  storage_->bufferSize = storage_->length + 1;
}

const char* CQXByteString::Text() const noexcept {
  return storage_ ? storage_->buffer : "";
}

int32_t CQXByteString::Length() const noexcept {
  return storage_ ? storage_->length : 0;
}

int32_t CQXByteString::BufferSize() const noexcept {
  return storage_ ? storage_->bufferSize : 0;
}

// Two strings without storage do not count as sharing, although both are empty.
bool CQXByteString::SharesStorageWith(const CQXByteString& other) const noexcept {
  return storage_ != nullptr && storage_ == other.storage_;
}

// The result first shares the record of left, and Append makes it private before writing, so left
// never changes. If right is empty the two go on sharing; if memory runs out the result is the
// text of left alone.
CQXByteString operator+(const CQXByteString& left, const CQXByteString& right) noexcept {
  CQXByteString result(left);
  result.Append(right);
  return result;
}

CQXByteString operator+(const CQXByteString& left, const char* right) noexcept {
  CQXByteString result(left);
  result.Append(right);
  return result;
}

CQXByteString operator+(const CQXByteString& left, char right) noexcept {
  CQXByteString result(left);
  result.Append(right);
  return result;
}
