// The host's byte buffer (class CLSID_QXByteBuffer): bytes, usually text.
// The content is always followed by a zero byte that is not part of it, so
// GetBytes() is never null and text can be read straight from it.
#pragma once

#include <string>
#include <vector>

#include "devhost/ComObject.h"
#include "devhost/stubs/HostServices.h"

namespace devhost {

class ByteBuffer final : public ComObject<ByteBufferStub> {
 public:
  ByteBuffer();

  // A new buffer with one reference for the caller.
  static ComPtr<ByteBuffer> Create(const void* data = nullptr, size_t length = 0);
  static ComPtr<ByteBuffer> FromText(const std::string& text);
  // The devhost buffer behind an interface pointer, or null.
  static ComPtr<ByteBuffer> From(IUnknown* object);

  std::string Text() const;   // up to the first zero byte
  std::string Bytes() const;  // the whole content

  HRESULT QXCALL SetBytes(const void* data, uint32_t length) override;
  HRESULT QXCALL SetSize(uint32_t size) override;
  uint32_t QXCALL GetSize() override;
  char* QXCALL GetBytes() override;

 protected:
  void* FindInterface(const QXGUID& iid) override;

 private:
  std::vector<char> bytes_;  // content plus the trailing zero
};

// Text of any IQXByteBuffer (up to its first zero byte); empty for null.
std::string BufferText(IQXByteBuffer* buffer);

}  // namespace devhost
