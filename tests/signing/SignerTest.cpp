// The request signer: the string-to-sign line by line, the key choice, the
// MAC against independent computations, and the header value.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cloud/RequestSigner.h"
#include "devhost/Values.h"
#include "testkit/TempDir.h"

namespace {

// A test key set; the host names stand for the real ones.
const char kServiceKey[] = "S3rv1ceKeyS3rv1ceKeyS3rv1ceKeyS3rv1ceKeyS3rv1ceKey";  // 50
// Both keys are shorter than the 64-byte block of SHA-256, so these tests use HMAC's padded-key
// path; the path for longer keys is covered by the last RFC vector. HeaderMatchesOpenssl puts the
// keys between single quotes in a shell command, so neither may contain a single quote.
const char kFallbackKey[] = "fAllbk";                                             // 6

// The host pointers refer to string literals, so they stay valid in the returned copy and in
// copies made from it. Each call gives an independent value, which lets a test change a key or a
// host without affecting the others.
SigningKeys TestKeys() {
  SigningKeys keys;
  keys.serviceKey = kServiceKey;
  keys.fallbackKey = kFallbackKey;
  const char* hosts[kServiceHostCount] = {"media.prod.test",   "events.prod.test",
                                          "users.prod.test",   "media.stage.test",
                                          "events.stage.test", "users.stage.test"};
  // If kServiceHostCount were larger than the six names, the remaining entries would be null, and
  // a null host matches nothing. A smaller count would not compile.
  for (int i = 0; i < kServiceHostCount; ++i) keys.serviceHosts[i] = hosts[i];
  return keys;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// An empty list still gives an object, not null. The signer tells the two apart: with an empty
// object the text ends in an extra empty line after the version, with null it does not.
ComPtr<devhost::Values> MakeHeaders(const Headers& headers) {
  ComPtr<devhost::Values> values = devhost::Values::Create();
  for (const auto& [name, text] : headers) values->SetStringValue(name, text);
  return values;
}

const char kDate[] = "Tue, 22 Dec 2026 17:00:00 GMT";

// One row of the table: the input of BuildStringToSign, the exact text it must produce and the key
// it must choose.
struct StringToSignCase {
  const char* name;
  // May be null; the signer then leaves out the host and path lines but keeps the empty query
  // line.
  const char* url;
  uint32_t method;
  // When false the signer gets a null pointer, not an empty object.
  bool withHeaders;
  Headers headers;
  // The lines come in a fixed order, each ended by a newline: method, host, path, query, Date,
  // version, then the authorization and network headers. A missing host, path or Date drops its
  // line, while a missing query leaves an empty one.
  const char* wanted;
  SigningKeyChoice key;
};

// The escape row shows the order of the steps. The query q=%41%26b is decoded to q=A&b,
// lower-cased and only then split at the ampersand, which gives the fields q=a and b, sorted as
// b&q=a. Splitting before decoding would have kept a single field. Fields are compared as whole
// texts, so a comes before a=2, and a=2 before ab=1 because the equals sign is a smaller byte than
// b.
const StringToSignCase kStringCases[] = {
    {"places request",
     "https://media.prod.test/v1/system/places?lat=1&long=2&place_data=true",
     kSigningGet,
     true,
     {{"Date", kDate}, {"X-ZTC-CLIENT-VERSION", "20.0"}},
     "GET\nmedia.prod.test\n/v1/system/places\nlat=1&long=2&place_data=true\n"
     "Tue, 22 Dec 2026 17:00:00 GMT\nvnt2\n\n",
     kSignWithServiceKey},
    {"query sorted and lower-cased",
     "https://media.prod.test/p?lat=1&long=2&place_data=true&locale=EN-us",
     kSigningGet,
     true,
     {{"Date", kDate}},
     "GET\nmedia.prod.test\n/p\nlat=1&locale=en-us&long=2&place_data=true\n"
     "Tue, 22 Dec 2026 17:00:00 GMT\nvnt2\n\n",
     kSignWithServiceKey},
    {"empty field sorts first",
     "https://media.prod.test/p?b=1&&a=2",
     kSigningGet,
     true,
     {},
     "GET\nmedia.prod.test\n/p\n&a=2&b=1\nvnt2\n\n",
     kSignWithServiceKey},
    {"field that is a prefix sorts first",
     "https://media.prod.test/p?ab=1&a=2&a",
     kSigningGet,
     true,
     {},
     "GET\nmedia.prod.test\n/p\na&a=2&ab=1\nvnt2\n\n",
     kSignWithServiceKey},
    // Bytes compare unsigned: the decoded 0xC3 sorts after every ASCII byte.
    {"bytes from 0x80 sort last",
     "https://media.prod.test/p?%C3%A9=1&z=2",
     kSigningGet,
     true,
     {},
     "GET\nmedia.prod.test\n/p\nz=2&\xC3\xA9=1\nvnt2\n\n",
     kSignWithServiceKey},
    {"query that is only the question mark",
     "https://media.prod.test/p?",
     kSigningGet,
     true,
     {},
     "GET\nmedia.prod.test\n/p\n\nvnt2\n\n",
     kSignWithServiceKey},
    {"no query",
     "https://media.prod.test/p",
     kSigningGet,
     true,
     {},
     "GET\nmedia.prod.test\n/p\n\nvnt2\n\n",
     kSignWithServiceKey},
    {"capital host lower-cased, port dropped",
     "https://MEDIA.Prod.Test:8443/p",
     kSigningGet,
     true,
     {},
     "GET\nmedia.prod.test\n/p\n\nvnt2\n\n",
     kSignWithServiceKey},
    {"percent escapes signed decoded",
     "https://media.prod.test/a%20b/c?q=%41%26b",
     kSigningGet,
     true,
     {},
     "GET\nmedia.prod.test\n/a b/c\nb&q=a\nvnt2\n\n",
     kSignWithServiceKey},
    {"no path, no query",
     "https://media.prod.test",
     kSigningGet,
     true,
     {},
     "GET\nmedia.prod.test\n\nvnt2\n\n",
     kSignWithServiceKey},
    {"trailing slash only",
     "https://media.prod.test/",
     kSigningGet,
     true,
     {},
     "GET\nmedia.prod.test\n\nvnt2\n\n",
     kSignWithServiceKey},
    {"authorization trimmed and lower-cased, network keeps case",
     "https://media.prod.test/p",
     kSigningGet,
     true,
     {{"Date", " \t" + std::string(kDate) + " \r\n"},
      {"Authorization", "  Bearer AbC  "},
      {"X-ZTC-NETWORK", "  WiFi-Home\t"}},
     "GET\nmedia.prod.test\n/p\n\nTue, 22 Dec 2026 17:00:00 GMT\nvnt2\n"
     "authorization:bearer abc\nx-ztc-network:WiFi-Home\n",
     kSignWithServiceKey},
    {"no header list: no lines 5, 7, 8",
     "https://media.prod.test/p",
     kSigningGet,
     false,
     {},
     "GET\nmedia.prod.test\n/p\n\nvnt2\n",
     kSignWithServiceKey},
    {"no URL",
     nullptr,
     kSigningGet,
     true,
     {{"Date", kDate}},
     "GET\n\nTue, 22 Dec 2026 17:00:00 GMT\nvnt2\n\n",
     kSignWithServiceKey},
    {"empty host: no host line, the service key",
     "https:///v1/p?b=2&a=1",
     kSigningGet,
     false,
     {},
     "GET\n/v1/p\na=1&b=2\nvnt2\n",
     kSignWithServiceKey},
    {"empty path before the query: no path line",
     "https://media.prod.test/?b=2&a=1",
     kSigningGet,
     false,
     {},
     "GET\nmedia.prod.test\na=1&b=2\nvnt2\n",
     kSignWithServiceKey},
    {"query without a path: the parser finds neither, the host line keeps it",
     "https://elsewhere.example?b=2&a=1",
     kSigningGet,
     false,
     {},
     "GET\nelsewhere.example?b=2&a=1\n\nvnt2\n",
     kSignWithFallbackKey},
    {"relative URL has no host",
     "v1/system/places?x=1",
     kSigningGet,
     false,
     {},
     "GET\n/v1/system/places\nx=1\nvnt2\n",
     kSignWithServiceKey},
    {"POST",
     "https://media.prod.test/p",
     kSigningPost,
     false,
     {},
     "POST\nmedia.prod.test\n/p\n\nvnt2\n",
     kSignWithServiceKey},
    {"DELETE",
     "https://media.prod.test/p",
     kSigningDelete,
     false,
     {},
     "DELETE\nmedia.prod.test\n/p\n\nvnt2\n",
     kSignWithServiceKey},
    {"PUT",
     "https://media.prod.test/p",
     kSigningPut,
     false,
     {},
     "PUT\nmedia.prod.test\n/p\n\nvnt2\n",
     kSignWithServiceKey},
    {"unknown method is sent and signed as GET",
     "https://media.prod.test/p",
     7,
     false,
     {},
     "GET\nmedia.prod.test\n/p\n\nvnt2\n",
     kSignWithServiceKey},
    {"other host: fallback key",
     "https://elsewhere.example/p",
     kSigningGet,
     false,
     {},
     "GET\nelsewhere.example\n/p\n\nvnt2\n",
     kSignWithFallbackKey},
};

TEST(StringToSign, Table) {
  const SigningKeys keys = TestKeys();
  for (const StringToSignCase& c : kStringCases) {
    ComPtr<devhost::Values> headers = MakeHeaders(c.headers);
    CQXByteString got;
    // Preset to the fallback key, so a row that wants the service key fails if the call never
    // writes its choice.
    SigningKeyChoice choice = kSignWithFallbackKey;
    // ASSERT ends the whole test at the first row that cannot be built, since its text would mean
    // nothing; the EXPECT checks below let the remaining rows run.
    ASSERT_TRUE(BuildStringToSign(keys, "vnt2", c.url, c.method,
                                  c.withHeaders ? headers.Get() : nullptr, &got, &choice))
        << c.name;
    EXPECT_EQ(std::string(got.Text()), c.wanted) << c.name;
    EXPECT_EQ(choice, c.key) << c.name;
  }
}

// Only the key choice is checked here, not the text. Case does not matter in the host, and a mere
// part of a configured name is not enough: prod.test and media.prod.tes both get the fallback key.
// A URL without a host gets the service key.
TEST(StringToSign, KeyChoiceByHost) {
  const SigningKeys keys = TestKeys();
  struct Row {
    const char* url;
    SigningKeyChoice wanted;
  } rows[] = {
      {"https://media.prod.test/p", kSignWithServiceKey},
      {"https://events.prod.test/p", kSignWithServiceKey},
      {"https://users.prod.test/p", kSignWithServiceKey},
      {"https://media.stage.test/p", kSignWithServiceKey},
      {"https://events.stage.test/p", kSignWithServiceKey},
      {"https://users.stage.test/p", kSignWithServiceKey},
      {"https://eu.media.prod.test/p", kSignWithServiceKey},  // extra label in front
      {"https://media.prod.test.cdn.example/p", kSignWithServiceKey},
      {"https://USERS.STAGE.TEST/p", kSignWithServiceKey},
      {"https://prod.test/p", kSignWithFallbackKey},
      {"https://media.prod.tes/p", kSignWithFallbackKey},
      {"https://localhost:8080/p", kSignWithFallbackKey},
      {"/p", kSignWithServiceKey},  // no host
  };
  for (const Row& r : rows) {
    CQXByteString text;
    SigningKeyChoice choice = kSignWithFallbackKey;
    ASSERT_TRUE(BuildStringToSign(keys, "vnt2", r.url, 0, nullptr, &text, &choice)) << r.url;
    EXPECT_EQ(choice, r.wanted) << r.url;
  }
}

TEST(StringToSign, HostsThatAreNotConfiguredMatchNothing) {
  SigningKeys keys = TestKeys();
  // The loop variable is a reference to the pointer, so this clears the entries of the local key
  // set itself.
  for (const char*& host : keys.serviceHosts) host = nullptr;
  CQXByteString text;
  // Preset to the opposite of the wanted answer, so the check below proves that the call wrote the
  // fallback choice.
  SigningKeyChoice choice = kSignWithServiceKey;
  ASSERT_TRUE(
      BuildStringToSign(keys, "vnt2", "https://media.prod.test/p", 0, nullptr, &text, &choice));
  EXPECT_EQ(choice, kSignWithFallbackKey);
}

// Writes two lower-case digits for each byte, high half first, so 0xb0 becomes b0. The bytes must
// be unsigned: a negative value shifted right would index before the digits.
std::string Hex(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// RFC 4231, test cases 1, 2 and 6 (a key longer than the block).
TEST(HmacSha256, Rfc4231Vectors) {
  // The key and data are std::string so that their sizes reach HmacSha256 without a terminating
  // zero. The keys have 20, 4 and 131 bytes: the first two are padded to the 64-byte block, the
  // last is hashed to 32 bytes first.
  struct Row {
    std::string key;
    std::string data;
    const char* wanted;
  } rows[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const Row& r : rows) {
    // An HMAC-SHA256 result is 32 bytes, so the wanted texts have 64 hex digits.
    unsigned char mac[32];
    ASSERT_TRUE(HmacSha256(r.key.data(), r.key.size(), r.data.data(), r.data.size(), mac));
    EXPECT_EQ(Hex(mac, sizeof mac), r.wanted) << r.data;
  }
}

// Puts the prefix into the output before signing, because SignWithKeys appends to what is there.
// The result is copied into a std::string before the local buffer goes away. The headers may be
// null.
std::string SignToString(const SigningKeys& keys, const char* url, IQXValues* headers,
                         const char* prefix = "") {
  CQXByteString out(prefix);
  SignWithKeys(keys, "vnt2", url, kSigningGet, headers, out);
  return out.Text();
}

// The header value against the openssl command line over the same bytes.
TEST(Sign, HeaderMatchesOpenssl) {
  // A nonzero status also covers a shell that cannot find the program, so a machine without
  // openssl skips the test instead of failing it.
  if (std::system("openssl version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl";
  const SigningKeys keys = TestKeys();
  ComPtr<devhost::Values> headers = MakeHeaders({{"Date", kDate}});
  struct Row {
    const char* url;
    // The key the host should lead to. It goes only to openssl, so a wrong choice by the signer
    // shows up as a different MAC.
    const char* key;
  } rows[] = {
      {"https://media.prod.test/v1/system/places?lat=1&long=2&place_data=true", kServiceKey},
      {"https://elsewhere.example/v1/system/places?lat=1&long=2", kFallbackKey},
  };
  for (const Row& r : rows) {
    CQXByteString text;
    SigningKeyChoice choice;
    // The method is 0 here but kSigningGet in SignToString. The final comparison holds only if
    // both give the same text.
    ASSERT_TRUE(BuildStringToSign(keys, "vnt2", r.url, 0, headers.Get(), &text, &choice));
    testkit::TempDir dir("string-to-sign");
    const std::string file = dir / "text";
    // Writes exactly Length() bytes and adds no newline of its own; one extra byte in the file
    // would change the MAC.
    ASSERT_TRUE(
        testkit::WriteFile(file, std::string(text.Text(), static_cast<size_t>(text.Length()))));
    // With -binary the raw 32 bytes reach base64. Without it base64 would encode openssl's printed
    // text, and the result could not match the header.
    const std::string command =
        "openssl dgst -sha256 -hmac '" + std::string(r.key) + "' -binary '" + file + "' | base64";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    // One line is enough: 32 bytes make 44 base64 characters, which base64 does not wrap.
    char line[128] = {0};
    // The outcome is kept in a variable so that pclose runs before an ASSERT can leave the
    // function.
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    ASSERT_TRUE(read);
    std::string expected = std::string("vnt2:") + line;
    // base64 ends its output with a newline, which the header value does not have.
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) {
      expected.pop_back();
    }
    EXPECT_EQ(SignToString(keys, r.url, headers.Get()), expected) << r.url;
  }
}

TEST(Sign, ValueShapeAndAppending) {
  const SigningKeys keys = TestKeys();
  ComPtr<devhost::Values> headers = MakeHeaders({{"Date", kDate}});
  const std::string value = SignToString(keys, "https://media.prod.test/p", headers.Get());
  // The 32 bytes are ten groups of three, giving 40 characters, plus two bytes that give three
  // characters and one equals sign: 44, and 5 more for the prefix. The size is asserted first
  // because back() on an empty string is undefined.
  ASSERT_EQ(value.size(), 49u);  // "vnt2:" + 44 base64 characters
  EXPECT_EQ(value.substr(0, 5), "vnt2:");
  EXPECT_EQ(value.back(), '=');

  // Text already in the output must stay in front, with the same value after it.
  EXPECT_EQ(SignToString(keys, "https://media.prod.test/p", headers.Get(), "kept "),
            "kept " + value);
}

TEST(Sign, SameRequestSameValueAndEveryInputCounts) {
  const SigningKeys keys = TestKeys();
  ComPtr<devhost::Values> headers = MakeHeaders({{"Date", kDate}});
  const char* url = "https://media.prod.test/v1/system/places?lat=1&long=2";
  const std::string first = SignToString(keys, url, headers.Get());
  // Equal input must give an equal value, so nothing such as the current time or a random number
  // may enter the signature.
  EXPECT_EQ(SignToString(keys, url, headers.Get()), first);

  // Differs from kDate by one second only.
  ComPtr<devhost::Values> later = MakeHeaders({{"Date", "Tue, 22 Dec 2026 17:00:01 GMT"}});
  EXPECT_NE(SignToString(keys, url, later.Get()), first) << "the Date is signed";
  EXPECT_NE(
      SignToString(keys, "https://media.prod.test/v1/system/places?lat=1&long=3", headers.Get()),
      first)
      << "the query is signed";

  // Each variant changes one field of a copy, so a difference can only come from that field.
  SigningKeys otherKey = keys;
  otherKey.serviceKey = "x";
  EXPECT_NE(SignToString(otherKey, url, headers.Get()), first) << "the service key signs";
  SigningKeys otherFallback = keys;
  otherFallback.fallbackKey = "x";
  // The opposite check: the URL names a service host, so a changed fallback key must leave the
  // value as it was.
  EXPECT_EQ(SignToString(otherFallback, url, headers.Get()), first)
      << "the fallback key does not sign a service host";
}

// Without settings both keys are empty: there still is a header, which the
// service refuses.
TEST(Sign, EmptyKeysStillGiveAHeader) {
  // The hosts stay configured, so the URL still selects the service key and only the key material
  // differs from the normal set.
  SigningKeys empty = TestKeys();
  empty.serviceKey = "";
  empty.fallbackKey = "";
  const std::string value = SignToString(empty, "https://media.prod.test/p", nullptr);
  // The MAC has 32 bytes whatever the length of the key, so the header keeps its usual size.
  EXPECT_EQ(value.size(), 49u);
  // The size alone would not notice a signer that ignores the key; comparing with the normal value
  // does.
  EXPECT_NE(value, SignToString(TestKeys(), "https://media.prod.test/p", nullptr));
}

}  // namespace
