// CQXURLParser: splits one URL text into host, port, path, path segments,
// query and query parameters (the IQXURL interface).
//
// The parser keeps two copies of the text: the raw copy, exactly as given,
// and the unescaped copy, percent-decoded with every byte below 0x20 turned
// into '.'. Splitting is always decided on the raw copy (so an escaped "%2F"
// never splits a path); what is handed out comes from the unescaped copy,
// except for GetURL, GetRawPath and GetRawResource.
//
// The main split (where the host part, the path and the query start) runs
// when the parser is created; host and port, path segments and query
// parameters are split on their first request. Every text handed out points
// into the parser's own storage and stays valid until the parser is
// destroyed. Pointers from GetPathSegment, GetResource, GetRawPath,
// GetRawResource, GetResourceName, GetQuery and GetQueryParam point into the
// copies and are not terminated at the returned length; GetHost, GetPort,
// GetURL, GetUnescapedURL, GetPath and GetExtension give NUL-terminated text.
//
// All storage (copies and split arrays) is reserved when the parser is
// created, sized from the text length so that no split can overflow it; the
// getters therefore never allocate and never fail for lack of memory.
//
// The invalid flag is set for a text that ends right after "//", for a text
// without host part that holds nothing but "/" and "./" groups, and (on the
// first host or port request) for a bracketed host without "]". Once set,
// every text operation gives null and 0 and every count gives -1.
//
// Not thread-safe apart from the reference count: one thread at a time.
#pragma once

#include <cstdint>

#include "support/ComImpl.h"
#include "support/IQXURL.h"

class CQXURLParser final : public ComImpl<CQXURLParser, IQXURL> {
 public:
  // IUnknown: answers IUnknown and IQXURL.
  using Faces = ComFaces<ComFace<IUnknown, IQXURL>, ComFace<IQXURL>>;

  // A parser for length bytes of text, owned by the caller; null for a null
  // text or when memory ran out.
  static ComPtr<CQXURLParser> Create(const char* text, uint32_t length) noexcept;

  // IQXURL, in table order.
  uint32_t QXCALL GetHost(const char** text) override;
  uint32_t QXCALL GetPort(const char** text) override;
  uint32_t QXCALL GetURL(const char** text) override;
  uint32_t QXCALL GetUnescapedURL(const char** text) override;
  int32_t QXCALL GetPathSegmentCount() override;
  uint32_t QXCALL GetPathSegment(uint32_t index, const char** text) override;
  uint32_t QXCALL GetPath(const char** text) override;
  uint32_t QXCALL GetResource(const char** text) override;
  uint32_t QXCALL GetRawPath(const char** text) override;
  uint32_t QXCALL GetRawResource(const char** text) override;
  uint32_t QXCALL GetResourceName(const char** text) override;
  uint32_t QXCALL GetExtension(const char** text) override;
  uint32_t QXCALL GetQuery(const char** text) override;
  int32_t QXCALL GetQueryParamCount() override;
  uint32_t QXCALL GetQueryParam(uint32_t index, const char** text) override;

  // 0 until host and port have been split; then 2, or 23 for a bracketed
  // literal (the socket address-family numbers of IPv4 and IPv6).
  uint16_t HostFamily() const noexcept { return hostParsed_; }

 private:
  friend ComImpl;
  CQXURLParser() noexcept = default;
  ~CQXURLParser();

  bool Construct(const char* text, uint32_t length) noexcept;
  uint32_t UnescapedLength(const char* rawFrom, const char* rawTo) const noexcept;
  const char* RawEnd() const noexcept { return raw_ + rawLength_; }
  void SplitHost() noexcept;
  void SplitSegments() noexcept;
  bool SplitParams() noexcept;
  static uint32_t Give(const char* part, uint32_t length, const char** text) noexcept;

  // What parsing found: host, port, the full and unescaped texts, path,
  // extension, path segments, query and its parameters.
  const char* hostStart_ = nullptr;
  char* hostText_ = nullptr;
  uint32_t hostLength_ = 0;
  const char* portStart_ = nullptr;
  char* portText_ = nullptr;
  uint32_t portLength_ = 0;
  char* raw_ = nullptr;
  char* unescaped_ = nullptr;
  uint32_t unescapedLength_ = 0;
  const char* rawPathStart_ = nullptr;
  const char* pathStart_ = nullptr;
  char* pathText_ = nullptr;
  uint32_t pathLength_ = 0;
  const char* extensionStart_ = nullptr;
  char* extensionText_ = nullptr;
  uint32_t extensionLength_ = 0;
  uint32_t segmentCount_ = 0;
  uint32_t* segmentLengths_ = nullptr;
  const char** segmentStarts_ = nullptr;
  const char* queryStart_ = nullptr;
  uint32_t queryLength_ = 0;
  uint32_t paramCount_ = 0;
  const char** paramStarts_ = nullptr;
  uint32_t* paramLengths_ = nullptr;
  const char* rawQuestion_ = nullptr;
  uint32_t invalid_ = 0;
  uint32_t firstSegmentWithEquals_ = 0;
  uint16_t hostParsed_ = 0;

  // Bookkeeping for the lazily made copies and the raw length.
  uint32_t rawLength_ = 0;
  char* textBlock_ = nullptr;  // storage of the lazily filled text copies
  bool hostCopied_ = false;
  bool portCopied_ = false;
  bool pathCopied_ = false;
  bool extensionCopied_ = false;
};
