/*
 * Stores the content in a vector that is one byte longer than it, so the content length is the
 * vector's size minus 1, even when empty. SetBytes and SetSize may move the storage, so a pointer
 * from GetBytes must not be kept across them.
 */
#include "devhost/ByteBuffer.h"

#include <cstring>

#include "devhost/Ids.h"

namespace devhost {

ByteBuffer::ByteBuffer() : ComObject("ByteBuffer"), bytes_(1, '\0') {}

ComPtr<ByteBuffer> ByteBuffer::Create(const void* data, size_t length) {
  ComPtr<ByteBuffer> b = ComPtr<ByteBuffer>::Adopt(NewObject<ByteBuffer>());
  if (data && length) b->SetBytes(data, static_cast<uint32_t>(length));
  return b;
}

ComPtr<ByteBuffer> ByteBuffer::FromText(const std::string& text) {
  return Create(text.data(), text.size());
}

ComPtr<ByteBuffer> ByteBuffer::From(IUnknown* object) {
  ComPtr<ByteBuffer> out;
  void* face = nullptr;
  // A successful query has already added a reference, which Adopt takes over. The cast goes back
  // through IQXByteBuffer because that is the pointer type FindInterface turned into void*.
  if (object && QX_SUCCEEDED(object->QueryInterface(kIID_ByteBuffer, &face))) {
    out = ComPtr<ByteBuffer>::Adopt(static_cast<ByteBuffer*>(static_cast<IQXByteBuffer*>(face)));
  }
  return out;
}

void* ByteBuffer::FindInterface(const QXGUID& iid) {
  if (iid == IUnknown::iid || iid == kIID_ByteBuffer) return static_cast<IQXByteBuffer*>(this);
  return nullptr;
}

std::string ByteBuffer::Text() const {
  return std::string(bytes_.data());
}

std::string ByteBuffer::Bytes() const {
  return std::string(bytes_.data(), bytes_.size() - 1);
}

HRESULT ByteBuffer::SetBytes(const void* data, uint32_t length) {
  if (!data && length) return QX_E_INVALIDARG;
  // The copy is complete before the swap, so data may point into this buffer's present content.
  std::vector<char> next(static_cast<size_t>(length) + 1, '\0');
  if (length) std::memcpy(next.data(), data, length);
  bytes_.swap(next);
  return QX_S_OK;
}

HRESULT ByteBuffer::SetSize(uint32_t size) {
  // The old terminator becomes content when the buffer grows, and a caller may have overwritten it
  // through GetBytes. Growing "abc" from 3 to 5 leaves two zero bytes after the c.
  bytes_.back() = '\0';
  bytes_.resize(static_cast<size_t>(size) + 1, '\0');
  bytes_.back() = '\0';
  return QX_S_OK;
}

uint32_t ByteBuffer::GetSize() {
  return static_cast<uint32_t>(bytes_.size() - 1);
}

char* ByteBuffer::GetBytes() {
  return bytes_.data();
}

std::string BufferText(IQXByteBuffer* buffer) {
  if (!buffer) return std::string();
  const char* bytes = buffer->GetBytes();
  if (!bytes) return std::string();
  uint32_t size = buffer->GetSize();
  return std::string(bytes, strnlen(bytes, size));
}

}  // namespace devhost
