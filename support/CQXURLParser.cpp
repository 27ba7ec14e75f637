/*
 * Takes a URL apart into host, port, path, segments, resource name, extension and query. Create
 * copies the text, decodes its escapes and fixes where host and path begin; SplitHost,
 * SplitSegments and SplitParams do the rest when a getter first needs them. Path and query are
 * split at separators in the raw copy while a second pointer follows in the unescaped one, so an
 * escaped separator does not split. Returned texts point into the parser's own memory. Once
 * invalid_ is set, text getters give null and counts give -1. The getters change the object and
 * take no lock.
 */
#include "support/CQXURLParser.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that IsHexDigit has accepted; others give a meaningless number.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// True when p starts a "%XX" escape whose two digits lie before end.
bool IsEscape(const char* p, const char* end) {
  // The length test comes before the digits are read, so in "a%4" the '%' stays an ordinary
  // character.
  return p[0] == '%' && p + 2 < end && IsHexDigit(p[1]) && IsHexDigit(p[2]);
}

const char* Find(const char* from, const char* end, char c) {
  if (from >= end) return nullptr;
  return static_cast<const char*>(std::memchr(from, c, static_cast<size_t>(end - from)));
}

uint32_t Distance(const char* from, const char* to) {
  return static_cast<uint32_t>(to - from);
}

}  // namespace

ComPtr<CQXURLParser> CQXURLParser::Create(const char* text, uint32_t length) noexcept {
  if (!text) return nullptr;
  ComPtr<CQXURLParser> parser = ComPtr<CQXURLParser>::Adopt(new (std::nothrow) CQXURLParser());
  // Construct fails only for size or memory. A malformed URL still yields a parser, with invalid_
  // set.
  if (!parser || !parser->Construct(text, length)) return nullptr;
  return parser;
}

CQXURLParser::~CQXURLParser() {
  // The raw, unescaped, host, port, path and extension texts are regions of this one block and are
  // not freed separately.
  delete[] textBlock_;
  delete[] segmentLengths_;
  delete[] segmentStarts_;
  delete[] paramStarts_;
  delete[] paramLengths_;
}

// Turns a raw distance into a distance in the unescaped copy: "a%20b" has 5 raw bytes and gives 3.
// Both ends must lie on character boundaries, not inside an escape.
uint32_t CQXURLParser::UnescapedLength(const char* rawFrom, const char* rawTo) const noexcept {
  uint32_t n = 0;
  const char* end = RawEnd();
  for (const char* p = rawFrom; p < rawTo; ++n) p += IsEscape(p, end) ? 3 : 1;
  return n;
}

bool CQXURLParser::Construct(const char* text, uint32_t length) noexcept {
  // Six text regions of length + 1 bytes each: raw, unescaped, host, port,
  // path and extension. None of the parts can be longer than the text.
  const size_t region = static_cast<size_t>(length) + 1;
  // The sum is 0 where size_t is 32 bits wide and length is its maximum; the second test guards
  // the multiplication by 6.
  if (region == 0 || region > static_cast<size_t>(-1) / 6) return false;
  textBlock_ = new (std::nothrow) char[region * 6];
  if (!textBlock_) return false;
  raw_ = textBlock_;
  unescaped_ = textBlock_ + region;
  hostText_ = textBlock_ + region * 2;
  portText_ = textBlock_ + region * 3;
  pathText_ = textBlock_ + region * 4;
  extensionText_ = textBlock_ + region * 5;

  rawLength_ = length;
  std::memcpy(raw_, text, length);
  raw_[length] = '\0';
  const char* end = RawEnd();

  // Percent-decoding; then every byte below 0x20 becomes '.', so the
  // unescaped copy never holds a terminator of its own.
  char* u = unescaped_;
  for (const char* p = raw_; p < end;) {
    if (IsEscape(p, end)) {
      *u++ = static_cast<char>(HexValue(p[1]) * 16 + HexValue(p[2]));
      p += 3;
    } else {
      *u++ = *p++;
    }
  }
  unescapedLength_ = Distance(unescaped_, u);
  *u = '\0';
  // One byte replaces one byte, so the positions worked out below still hold; "%00" ends up as a
  // single '.'.
  for (char* q = unescaped_; q < u; ++q) {
    if (static_cast<unsigned char>(*q) < 0x20) *q = '.';
  }

  const char* question = Find(raw_, end, '?');
  const char* colon = Find(raw_, end, ':');
  const char* firstSlash = Find(raw_, end, '/');
  rawQuestion_ = question;
  // A colon behind the first '/' or '?' belongs to the path or query, as in "/a:b" or "x?y:z", and
  // says nothing about a host.
  if (colon && ((question && colon > question) || (firstSlash && colon > firstSlash))) {
    colon = nullptr;
  }

  // Where the host part starts in the raw copy. Positions are carried over
  // to the unescaped copy by the unescaped length of the raw text before
  // them, so escapes in front of the host or path do not shift them.
  const char* rawHost = nullptr;
  if (colon) {
    if (colon + 2 < end && colon[1] == '/' && colon[2] == '/') {
      rawHost = colon + 3;
      if (rawHost >= end) {
        invalid_ = 1;
        return true;
      }
    } else {
      rawHost = raw_;
    }
    hostStart_ = unescaped_ + UnescapedLength(raw_, rawHost);
  }

  // Starting at the host passes over the two slashes that follow the scheme.
  const char* slash = Find(rawHost ? rawHost : raw_, end, '/');
  // A slash inside the query does not begin a path.
  if (slash && question && slash > question) slash = nullptr;

  const char* rawPath = nullptr;
  if (!slash) {
    if (rawHost) return true;  // host only: no path
    // Without host or slash the text up to any '?' is a relative path, as in "index.html".
    rawPath = raw_;
  } else if (!rawHost && slash != raw_) {
    rawPath = raw_;
  } else {
    // Leading slashes and "./" pairs are not part of the path: "/.//a" starts at "a". Later ones
    // are left in place.
    const char* p = slash;
    for (;;) {
      if (p < end && *p == '/') {
        ++p;
      } else if (p + 1 < end && p[0] == '.' && p[1] == '/') {
        p += 2;
      } else {
        break;
      }
    }
    if (p >= end) {
      if (!rawHost) invalid_ = 1;
      return true;
    }
    rawPath = p;
  }

  rawPathStart_ = rawPath;
  pathStart_ = unescaped_ + UnescapedLength(raw_, rawPath);
  const char* pathStop = question ? question : end;
  pathLength_ = UnescapedLength(rawPath, pathStop);

  // One entry per character from the path start to the end: a split can
  // never record more segments than that.
  size_t segmentSlots = static_cast<size_t>(end - rawPath);
  if (segmentSlots == 0) segmentSlots = 1;  // an empty text is an empty path
  // An array new whose byte size overflows throws even in its nothrow form.
  if (segmentSlots > SIZE_MAX / sizeof(const char*)) return false;
  segmentLengths_ = new (std::nothrow) uint32_t[segmentSlots];
  segmentStarts_ = new (std::nothrow) const char*[segmentSlots];
  if (!segmentLengths_ || !segmentStarts_) return false;

  if (question) {
    // The query begins at the '?' itself: "/a?x=1" has the path "a" and the query "?x=1".
    queryStart_ = pathStart_ + pathLength_;
    queryLength_ = unescapedLength_ - Distance(unescaped_, queryStart_);
    // One slot for the '?' and one for each byte after it. A parameter uses up at least one byte,
    // its '&' or its content, so the split cannot overrun the arrays.
    const size_t paramSlots = static_cast<size_t>(end - question);
    if (paramSlots > SIZE_MAX / sizeof(const char*)) return false;
    paramStarts_ = new (std::nothrow) const char*[paramSlots];
    paramLengths_ = new (std::nothrow) uint32_t[paramSlots];
    if (!paramStarts_ || !paramLengths_) return false;
  }
  return true;
}

// Works on the unescaped copy, unlike the other splits. A non-zero hostParsed_ makes later calls
// return at once.
void CQXURLParser::SplitHost() noexcept {
  if (hostParsed_ || !hostStart_ || invalid_) return;
  const char* unescapedEnd = unescaped_ + unescapedLength_;
  const char* hostEnd = Find(hostStart_, unescapedEnd, '/');
  if (!hostEnd) hostEnd = unescapedEnd;

  // Colons inside brackets belong to the address. "[::1]:80" gives the host "[::1]", brackets
  // included, and the port "80".
  if (*hostStart_ == '[') {
    const char* close = Find(hostStart_, hostEnd, ']');
    if (!close) {
      // This marks the whole parser, so later calls for the path or query give nothing either.
      invalid_ = 1;
      return;
    }
    hostLength_ = Distance(hostStart_, close + 1);
    if (close + 1 < hostEnd && close[1] == ':') {
      portStart_ = close + 2;
      portLength_ = Distance(portStart_, hostEnd);
    }
    hostParsed_ = 23;
    return;
  }
  const char* colon = Find(hostStart_, hostEnd, ':');
  if (colon) {
    hostLength_ = Distance(hostStart_, colon);
    portStart_ = colon + 1;
    portLength_ = Distance(portStart_, hostEnd);
  } else {
    hostLength_ = Distance(hostStart_, hostEnd);
  }
  hostParsed_ = 2;
}

// p walks the raw text and u the unescaped one, three bytes against one at an escape. "a%2Fb/c"
// therefore gives "a/b" and "c". A count of 0 doubles as "not split yet", so a path without
// segments is walked again on later calls with the same result.
void CQXURLParser::SplitSegments() noexcept {
  if (segmentCount_ != 0 || !rawPathStart_ || invalid_) return;
  const char* end = RawEnd();
  const char* stop = rawQuestion_ ? rawQuestion_ : end;
  bool equalsSeen = false;

  const char* segmentRaw = rawPathStart_;
  const char* segmentUnescaped = pathStart_;
  const char* p = rawPathStart_;
  const char* u = pathStart_;
  for (;;) {
    const bool atEnd = p >= stop;
    if (atEnd || *p == '/') {
      // Empty segments are dropped, so "a//b" has two.
      if (p > segmentRaw) {
        segmentStarts_[segmentCount_] = segmentUnescaped;
        segmentLengths_[segmentCount_] = Distance(segmentUnescaped, u);
        // Only the first segment with a raw '=' is remembered; GetResourceName takes the one
        // before it.
        if (!equalsSeen && Find(segmentRaw, p, '=')) {
          equalsSeen = true;
          firstSegmentWithEquals_ = segmentCount_;
        }
        ++segmentCount_;
      }
      if (atEnd) break;
      ++p;
      ++u;
      segmentRaw = p;
      segmentUnescaped = u;
    } else {
      p += IsEscape(p, end) ? 3 : 1;
      ++u;
    }
  }
}

// True also when there is no '?', so callers still have to check queryStart_ or the count.
// "?a&&b&" gives three parameters: "a", an empty one and "b".
bool CQXURLParser::SplitParams() noexcept {
  if (paramCount_ != 0 || !rawQuestion_) return true;
  if (!queryStart_) return false;
  const char* end = RawEnd();
  const char* pieceRaw = rawQuestion_ + 1;
  const char* pieceUnescaped = queryStart_ + 1;
  const char* p = pieceRaw;
  const char* u = pieceUnescaped;
  for (;;) {
    const bool atEnd = p >= end;
    if (atEnd || *p == '&') {
      // Empty pieces between two '&' count; an empty last piece does not.
      if (!atEnd || p > pieceRaw) {
        paramStarts_[paramCount_] = pieceUnescaped;
        paramLengths_[paramCount_] = Distance(pieceUnescaped, u);
        ++paramCount_;
      }
      if (atEnd) break;
      ++p;
      ++u;
      pieceRaw = p;
      pieceUnescaped = u;
    } else {
      p += IsEscape(p, end) ? 3 : 1;
      ++u;
    }
  }
  return true;
}

// The common exit of the getters: a missing part gives null and length 0, and text may be null
// when the caller wants the length alone.
uint32_t CQXURLParser::Give(const char* part, uint32_t length, const char** text) noexcept {
  if (text) *text = part;
  return part ? length : 0;
}

uint32_t CQXURLParser::GetHost(const char** text) {
  SplitHost();
  if (invalid_ || !hostParsed_) return Give(nullptr, 0, text);
  // In the unescaped copy the host may run straight on into a port or path, so it is copied once
  // to get a terminator of its own.
  if (!hostCopied_) {
    std::memcpy(hostText_, hostStart_, hostLength_);
    hostText_[hostLength_] = '\0';
    hostCopied_ = true;
  }
  return Give(hostText_, hostLength_, text);
}

uint32_t CQXURLParser::GetPort(const char** text) {
  SplitHost();
  // "h:" has a port of length 0 and returns an empty text; "h" has none and returns null.
  if (invalid_ || !portStart_) return Give(nullptr, 0, text);
  if (!portCopied_) {
    std::memcpy(portText_, portStart_, portLength_);
    portText_[portLength_] = '\0';
    portCopied_ = true;
  }
  return Give(portText_, portLength_, text);
}

uint32_t CQXURLParser::GetURL(const char** text) {
  if (invalid_) return Give(nullptr, 0, text);
  return Give(raw_, rawLength_, text);
}

uint32_t CQXURLParser::GetUnescapedURL(const char** text) {
  if (invalid_) return Give(nullptr, 0, text);
  return Give(unescaped_, unescapedLength_, text);
}

int32_t CQXURLParser::GetPathSegmentCount() {
  if (invalid_) return -1;
  SplitSegments();
  return static_cast<int32_t>(segmentCount_);
}

uint32_t CQXURLParser::GetPathSegment(uint32_t index, const char** text) {
  if (invalid_) return Give(nullptr, 0, text);
  SplitSegments();
  if (index >= segmentCount_) return Give(nullptr, 0, text);
  // The segment lies inside the unescaped copy and may be followed by more of the URL, so the
  // caller must go by the length.
  return Give(segmentStarts_[index], segmentLengths_[index], text);
}

uint32_t CQXURLParser::GetPath(const char** text) {
  if (invalid_ || !pathStart_) return Give(nullptr, 0, text);
  if (!pathCopied_) {
    std::memcpy(pathText_, pathStart_, pathLength_);
    pathText_[pathLength_] = '\0';
    pathCopied_ = true;
  }
  return Give(pathText_, pathLength_, text);
}

uint32_t CQXURLParser::GetResource(const char** text) {
  if (invalid_ || !pathStart_) return Give(nullptr, 0, text);
  // Path and query together reach the end of the unescaped copy, so its terminator serves and no
  // copy is needed.
  return Give(pathStart_, unescapedLength_ - Distance(unescaped_, pathStart_), text);
}

uint32_t CQXURLParser::GetRawPath(const char** text) {
  if (invalid_ || !rawPathStart_) return Give(nullptr, 0, text);
  const char* stop = rawQuestion_ ? rawQuestion_ : RawEnd();
  // Escapes are kept, and a query may follow directly, so the length marks the end.
  return Give(rawPathStart_, Distance(rawPathStart_, stop), text);
}

uint32_t CQXURLParser::GetRawResource(const char** text) {
  if (invalid_ || !rawPathStart_) return Give(nullptr, 0, text);
  return Give(rawPathStart_, Distance(rawPathStart_, RawEnd()), text);
}

uint32_t CQXURLParser::GetResourceName(const char** text) {
  if (invalid_) return Give(nullptr, 0, text);
  SplitSegments();
  if (segmentCount_ == 0) return Give(nullptr, 0, text);
  // The segment before the first one holding "="; index 0 stands both for
  // "none" and for "segment 0", and either way the last segment is meant.
  const uint32_t index =
      firstSegmentWithEquals_ == 0 ? segmentCount_ - 1 : firstSegmentWithEquals_ - 1;
  return Give(segmentStarts_[index], segmentLengths_[index], text);
}

uint32_t CQXURLParser::GetExtension(const char** text) {
  const char* name = nullptr;
  const uint32_t nameLength = GetResourceName(&name);
  if (!name) return Give(nullptr, 0, text);
  if (!extensionCopied_) {
    const char* dot = nullptr;
    // Searches backwards for the last dot. A name without one has no extension, while "a." has an
    // empty one.
    for (uint32_t i = nameLength; i > 0; --i) {
      if (name[i - 1] == '.') {
        dot = name + i - 1;
        break;
      }
    }
    if (!dot) return Give(nullptr, 0, text);
    // "x.vbl.ext": the extension is "vbl.ext".
    const uint32_t index = Distance(name, dot);
    // The limit of 5 asks for a character before ".vbl" and keeps dot - 4 inside the name. In
    // "x.vbl.ext" the dot is at 5 and moves to 1; in ".vbl.ext" it is at 4 and the extension stays
    // "ext".
    if (index >= 5 && std::memcmp(dot - 4, ".vbl", 4) == 0) dot -= 4;
    extensionStart_ = dot + 1;
    extensionLength_ = nameLength - Distance(name, extensionStart_);
    std::memcpy(extensionText_, extensionStart_, extensionLength_);
    extensionText_[extensionLength_] = '\0';
    extensionCopied_ = true;
  }
  return Give(extensionText_, extensionLength_, text);
}

uint32_t CQXURLParser::GetQuery(const char** text) {
  if (invalid_ || !SplitParams() || !queryStart_) return Give(nullptr, 0, text);
  return Give(queryStart_, queryLength_, text);
}

int32_t CQXURLParser::GetQueryParamCount() {
  if (invalid_) return -1;
  // The result can be ignored: when the split fails the count is still 0.
  SplitParams();
  return static_cast<int32_t>(paramCount_);
}

uint32_t CQXURLParser::GetQueryParam(uint32_t index, const char** text) {
  if (invalid_ || !SplitParams() || index >= paramCount_) return Give(nullptr, 0, text);
  // A parameter is the whole "name=value" piece without a terminator of its own, so the length has
  // to be used.
  return Give(paramStarts_[index], paramLengths_[index], text);
}
