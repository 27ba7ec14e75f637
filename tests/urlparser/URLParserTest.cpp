// CQXURLParser: every case renders the whole parse as one line,
//   host|port|path|segments|query|params|resource name|extension|invalid
// where "-" stands for a part the parser does not report (null pointer),
// each segment and parameter stands in brackets, and a count of -1 shows as
// "!".
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/ComPtr.h"
#include "support/CQXURLParser.h"

namespace {

std::string Part(const char* text, uint32_t length) {
  if (!text) return length == 0 ? "-" : "<null with length " + std::to_string(length) + ">";
  return std::string(text, length);
}

// One text operation's answer as a string; the call happens before its
// out pointer is read (argument evaluation order is unspecified).
std::string Got(CQXURLParser* url, uint32_t (QXCALL CQXURLParser::*op)(const char**)) {
  const char* t = nullptr;
  const uint32_t n = (url->*op)(&t);
  return Part(t, n);
}

// A NUL-terminated copy must end exactly at the length it reports.
std::string TerminatedPart(const char* text, uint32_t length) {
  if (text && std::strlen(text) != length) return "<unterminated>";
  return Part(text, length);
}

std::string Render(CQXURLParser* url) {
  const char* t = nullptr;
  std::string out;
  uint32_t n = url->GetHost(&t);
  out += TerminatedPart(t, n) + "|";
  n = url->GetPort(&t);
  out += TerminatedPart(t, n) + "|";
  n = url->GetPath(&t);
  out += TerminatedPart(t, n) + "|";

  const int32_t segments = url->GetPathSegmentCount();
  if (segments < 0) out += "!";
  for (int32_t i = 0; i < segments; ++i) {
    n = url->GetPathSegment(static_cast<uint32_t>(i), &t);
    out += "[" + Part(t, n) + "]";
  }
  out += "|";
  n = url->GetQuery(&t);
  out += Part(t, n) + "|";
  const int32_t params = url->GetQueryParamCount();
  if (params < 0) out += "!";
  for (int32_t i = 0; i < params; ++i) {
    n = url->GetQueryParam(static_cast<uint32_t>(i), &t);
    out += "[" + Part(t, n) + "]";
  }
  out += "|";
  n = url->GetResourceName(&t);
  out += Part(t, n) + "|";
  n = url->GetExtension(&t);
  out += TerminatedPart(t, n) + "|";
  // The invalid flag shows through the counts.
  out += url->GetPathSegmentCount() == -1 ? "1" : "0";
  return out;
}

ComPtr<CQXURLParser> Parse(const char* text, int length = -1) {
  const uint32_t n = length < 0 ? static_cast<uint32_t>(std::strlen(text)) : length;
  ComPtr<CQXURLParser> parser = CQXURLParser::Create(text, n);
  EXPECT_TRUE(parser) << text;
  return parser;
}

struct ParseCase {
  const char* text;
  int length;  // -1: the whole text
  const char* wanted;
};

const ParseCase kCases[] = {
    // host|port|path|segments|query|params|resource name|extension|invalid
    {"proto://host/a/b?x=1&y=2", -1, "host|-|a/b|[a][b]|?x=1&y=2|[x=1][y=2]|b|-|0"},
    {"proto://host:8080/a", -1, "host|8080|a|[a]|-||a|-|0"},
    {"proto://[::1]:8080/a", -1, "[::1]|8080|a|[a]|-||a|-|0"},
    {"proto://[::1]/a", -1, "[::1]|-|a|[a]|-||a|-|0"},
    {"proto://[::1/a", -1, "-|-|-|!|-|!|-|-|1"},
    {"proto://host", -1, "host|-|-||-||-|-|0"},
    {"proto://host/", -1, "host|-|-||-||-|-|0"},
    {"proto://host//./", -1, "host|-|-||-||-|-|0"},
    // No "/" before the "?": the host part runs to the end, there is no path
    // and so no query.
    {"proto://host?x=1", -1, "host?x=1|-|-||-||-|-|0"},
    {"proto://", -1, "-|-|-|!|-|!|-|-|1"},
    {"a/b", -1, "-|-|a/b|[a][b]|-||b|-|0"},
    {"abc", -1, "-|-|abc|[abc]|-||abc|-|0"},
    {"", -1, "-|-|||-||-|-|0"},
    {"/a/b", -1, "-|-|a/b|[a][b]|-||b|-|0"},
    {"/", -1, "-|-|-|!|-|!|-|-|1"},
    {"//./", -1, "-|-|-|!|-|!|-|-|1"},
    {"host:8080/a", -1, "host|8080|a|[a]|-||a|-|0"},
    {"?x=1", -1, "-|-|||?x=1|[x=1]|-|-|0"},
    {"proto://host/?x=1", -1, "host|-|||?x=1|[x=1]|-|-|0"},
    // A ":" after the first "/" or after the "?" is no scheme or port mark.
    {"a/b:c", -1, "-|-|a/b:c|[a][b:c]|-||b:c|-|0"},
    {"a?b:c", -1, "-|-|a|[a]|?b:c|[b:c]|a|-|0"},
    // Escapes and control bytes.
    {"proto://host/a%2Fb", -1, "host|-|a/b|[a/b]|-||a/b|-|0"},
    {"proto://host/%41%62", -1, "host|-|Ab|[Ab]|-||Ab|-|0"},
    {"proto://host/x%0Ay", -1, "host|-|x.y|[x.y]|-||x.y|y|0"},
    {"proto://host/x\ty", -1, "host|-|x.y|[x.y]|-||x.y|y|0"},
    {"proto://host/%zz", -1, "host|-|%zz|[%zz]|-||%zz|-|0"},
    {"proto://host/a+b", -1, "host|-|a+b|[a+b]|-||a+b|-|0"},
    {"proto://host/a%4", -1, "host|-|a%4|[a%4]|-||a%4|-|0"},
    // The length ends the text: the escape's second digit lies outside it.
    {"proto://host/a%41", 16, "host|-|a%4|[a%4]|-||a%4|-|0"},
    {"proto://host/p?q=%41&r=%26", -1, "host|-|p|[p]|?q=A&r=&|[q=A][r=&]|p|-|0"},
    // Escapes in front of the path do not shift the later positions.
    {"proto://h%41st/p%41th?q=%41", -1, "hAst|-|pAth|[pAth]|?q=A|[q=A]|pAth|-|0"},
    // Segments.
    {"a//b", -1, "-|-|a//b|[a][b]|-||b|-|0"},
    {"proto://host/./a", -1, "host|-|a|[a]|-||a|-|0"},
    {"proto://host/a/b/?x", -1, "host|-|a/b/|[a][b]|?x|[x]|b|-|0"},
    {"proto://host/a?b/c", -1, "host|-|a|[a]|?b/c|[b/c]|a|-|0"},
    // Parameters.
    {"proto://host/p?a=1&&b=2", -1, "host|-|p|[p]|?a=1&&b=2|[a=1][][b=2]|p|-|0"},
    {"proto://host/p?a=1&", -1, "host|-|p|[p]|?a=1&|[a=1]|p|-|0"},
    {"proto://host/p?", -1, "host|-|p|[p]|?||p|-|0"},
    {"proto://host/p?&", -1, "host|-|p|[p]|?&|[]|p|-|0"},
    // Resource name: the segment before the first one holding "=", unless
    // that is segment 0.
    {"proto://host/a/b/c=1/d", -1, "host|-|a/b/c=1/d|[a][b][c=1][d]|-||b|-|0"},
    {"x=1/y", -1, "-|-|x=1/y|[x=1][y]|-||y|-|0"},
    {"x=1/y/z=2/w", -1, "-|-|x=1/y/z=2/w|[x=1][y][z=2][w]|-||w|-|0"},
    // Extension.
    {"proto://host/d/file.tar.gz", -1, "host|-|d/file.tar.gz|[d][file.tar.gz]|-||file.tar.gz|gz|0"},
    {"proto://host/name.vbl.xyz", -1,
     "host|-|name.vbl.xyz|[name.vbl.xyz]|-||name.vbl.xyz|vbl.xyz|0"},
    {"proto://host/x.vbl.gz", -1, "host|-|x.vbl.gz|[x.vbl.gz]|-||x.vbl.gz|vbl.gz|0"},
    // The "." before "vbl" stands at index 0: too early for the rule.
    {"proto://host/.vbl.gz", -1, "host|-|.vbl.gz|[.vbl.gz]|-||.vbl.gz|gz|0"},
    {"proto://host/file.", -1, "host|-|file.|[file.]|-||file.||0"},
};

TEST(URLParser, ParseTable) {
  for (const ParseCase& c : kCases) {
    ComPtr<CQXURLParser> url = Parse(c.text, c.length);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(Render(url.Get()), c.wanted) << "text: \"" << c.text << "\"";
  }
}

TEST(URLParser, BracketedHostWithoutCloseTurnsInvalidWhenHostIsAsked) {
  ComPtr<CQXURLParser> url = Parse("proto://[::1/a");
  EXPECT_EQ(Got(url.Get(), &CQXURLParser::GetPath), "a");
  EXPECT_EQ(url->GetPathSegmentCount(), 1);

  EXPECT_EQ(Got(url.Get(), &CQXURLParser::GetPort), "-");
  EXPECT_EQ(Got(url.Get(), &CQXURLParser::GetPath), "-");
  EXPECT_EQ(Got(url.Get(), &CQXURLParser::GetURL), "-");
  EXPECT_EQ(url->GetPathSegmentCount(), -1);
  EXPECT_EQ(url->GetQueryParamCount(), -1);
}

TEST(URLParser, RawAndUnescapedViews) {
  ComPtr<CQXURLParser> url = Parse("proto://host/a%20b/c?q=%41&r");
  const char* t = nullptr;
  struct Row {
    const char* name;
    std::string got;
    const char* wanted;
  } rows[] = {
      {"GetURL", Got(url.Get(), &CQXURLParser::GetURL), "proto://host/a%20b/c?q=%41&r"},
      {"GetUnescapedURL", Got(url.Get(), &CQXURLParser::GetUnescapedURL),
       "proto://host/a b/c?q=A&r"},
      {"GetRawPath", Got(url.Get(), &CQXURLParser::GetRawPath), "a%20b/c"},
      {"GetRawResource", Got(url.Get(), &CQXURLParser::GetRawResource), "a%20b/c?q=%41&r"},
      {"GetResource", Got(url.Get(), &CQXURLParser::GetResource), "a b/c?q=A&r"},
      {"GetPath", Got(url.Get(), &CQXURLParser::GetPath), "a b/c"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.wanted) << r.name;

  // Both full texts are terminated.
  uint32_t n = url->GetURL(&t);
  EXPECT_EQ(t[n], '\0');
  n = url->GetUnescapedURL(&t);
  EXPECT_EQ(t[n], '\0');
}

TEST(URLParser, IndexBeyondCountGivesNothing) {
  ComPtr<CQXURLParser> url = Parse("proto://host/a/b?x=1&y=2");
  const char* t = "untouched";
  EXPECT_EQ(url->GetPathSegment(2, &t), 0u);
  EXPECT_EQ(t, nullptr);
  t = "untouched";
  EXPECT_EQ(url->GetQueryParam(2, &t), 0u);
  EXPECT_EQ(t, nullptr);
  t = "untouched";
  EXPECT_EQ(url->GetQueryParam(0xFFFFFFFFu, &t), 0u);
  EXPECT_EQ(t, nullptr);
}

TEST(URLParser, RepeatedRequestsGiveTheSameParts) {
  ComPtr<CQXURLParser> url = Parse("proto://host:81/a/b.c?x=1");
  const std::string first = Render(url.Get());
  EXPECT_EQ(Render(url.Get()), first);
  EXPECT_EQ(first, "host|81|a/b.c|[a][b.c]|?x=1|[x=1]|b.c|c|0");
}

TEST(URLParser, HostFamilyMarker) {
  EXPECT_EQ(Parse("proto://host/a")->HostFamily(), 0) << "before any host request";
  struct Row {
    const char* text;
    uint16_t wanted;
  } rows[] = {{"proto://host/a", 2}, {"proto://[::1]:80/a", 23}, {"a/b", 0}};
  for (const Row& r : rows) {
    ComPtr<CQXURLParser> url = Parse(r.text);
    const char* t = nullptr;
    url->GetHost(&t);
    EXPECT_EQ(url->HostFamily(), r.wanted) << r.text;
  }
}

TEST(URLParser, CreateRefusesNullText) {
  EXPECT_FALSE(CQXURLParser::Create(nullptr, 0));
}

TEST(URLParser, ReferenceCountingAndInterfaces) {
  // The creator's reference is the test's.
  CQXURLParser* parser = CQXURLParser::Create("a/b", 3).Detach();
  ASSERT_NE(parser, nullptr);

  void* unknown = nullptr;
  ASSERT_EQ(parser->QueryInterface(IUnknown::iid, &unknown), QX_S_OK);
  void* url = nullptr;
  ASSERT_EQ(parser->QueryInterface(IQXURL::iid, &url), QX_S_OK);
  EXPECT_EQ(unknown, url) << "one identity";
  EXPECT_EQ(url, static_cast<IQXURL*>(parser));

  // An id that differs only in its last byte is not answered.
  QXGUID other = IQXURL::iid;
  other.Data4[7] ^= 1;
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(parser->QueryInterface(other, &none), QX_E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);

  EXPECT_EQ(parser->AddRef(), 4u);
  EXPECT_EQ(parser->Release(), 3u);
  EXPECT_EQ(static_cast<IQXURL*>(url)->Release(), 2u);
  EXPECT_EQ(static_cast<IUnknown*>(unknown)->Release(), 1u);
  EXPECT_EQ(parser->Release(), 0u);  // freed; ASan reports a leak otherwise
}

}  // namespace
