/*
 * Builds a canonical text from a request and turns it into an HMAC-SHA256 signature value. Sign
 * supplies the deployment keys to SignWithKeys, which has BuildStringToSign assemble the text and
 * choose between the service and fallback key according to the URL's host. The text is a strict
 * sequence of lines, so changing their order, letter case or line ends changes the signature.
 * Failures surface to the caller of Sign only as an output that gained no text.
 */
#include "cloud/RequestSigner.h"

#include <mbedtls/base64.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>

#include <cctype>
#include <cstring>

#include "host/ComPtr.h"
#include "support/CQXStringList.h"
#include "support/CQXURLParser.h"

namespace {

// Indexed by the method selector, so the order must stay that of the selector values: 0 is GET and
// 3 is PUT.
const char* const kMethodNames[] = {"GET", "POST", "DELETE", "PUT"};

// The cast matters: isspace is undefined for negative values, which a plain char above 0x7F can
// be.
bool IsSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Appends n bytes of text, each through tolower.
bool AppendLower(CQXByteString* out, const char* text, size_t n) {
  // Lowercases through a small stack buffer instead of a heap copy: 150 bytes go out as 64, 64 and
  // 22. On false, the parts before the failing one are already in *out.
  char chunk[64];
  while (n > 0) {
    const size_t part = n < sizeof chunk ? n : sizeof chunk;
    for (size_t i = 0; i < part; ++i) {
      chunk[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    }
    if (!out->Append(chunk, static_cast<int32_t>(part))) return false;
    text += part;
    n -= part;
  }
  return true;
}

// One request header's text, white space trimmed at both ends. *present
// tells whether the list holds a string of that name. False when memory ran
// out.
bool ReadHeader(IQXValues* headers, const char* name, bool lower, CQXByteString* value,
                bool* present) {
  *present = false;
  ComPtr<IQXByteBuffer> buffer;
  // A header that cannot be read counts as absent, not as an error; the true returned here says
  // only that memory did not run out.
  if (QX_FAILED(headers->GetString(name, buffer.Put())) || !buffer) return true;
  *present = true;
  const char* bytes = buffer->GetBytes();
  // Present but without bytes: the value stays empty, and the caller still writes the header's
  // line.
  if (!bytes) return true;
  // The text ends at its terminator, or at the buffer's end without one.
  const uint32_t size = buffer->GetSize();
  const char* end = static_cast<const char*>(std::memchr(bytes, '\0', size));
  if (!end) end = bytes + size;
  const char* begin = bytes;
  while (end > begin && IsSpace(end[-1])) --end;
  while (begin < end && IsSpace(*begin)) ++begin;
  // A value made only of white space ends with begin equal to end, giving n = 0 and an empty but
  // present header.
  const size_t n = static_cast<size_t>(end - begin);
  return lower ? AppendLower(value, begin, n) : value->Append(begin, static_cast<int32_t>(n));
}

bool HostIsService(const SigningKeys& keys, const char* lowerHost) {
  for (int i = 0; i < kServiceHostCount; ++i) {
    const char* name = keys.serviceHosts[i];
    // Empty names must be skipped, because strstr finds an empty string in every host and would
    // make each one match.
    if (name && *name && std::strstr(lowerHost, name)) return true;
  }
  return false;
}

// Lines 2 to 4 from the parsed URL.
bool AppendUrlLines(const SigningKeys& keys, const char* url, CQXByteString* s,
                    SigningKeyChoice* choice) {
  const ComPtr<CQXURLParser> parser =
      CQXURLParser::Create(url, static_cast<uint32_t>(std::strlen(url)));
  if (!parser) return false;
  bool ok = true;
  const char* text = nullptr;

  uint32_t n = parser->GetHost(&text);
  if (text && n > 0) {
    CQXByteString host;
    ok = AppendLower(&host, text, n);
    // The names are compared with a lowercased host, so they have to be lowercase themselves. A
    // URL without a host never gets here and keeps the choice set by the caller.
    if (ok && !HostIsService(keys, host.Text())) *choice = kSignWithFallbackKey;
    ok = ok && s->Append(host) && s->Append('\n');
  }

  n = parser->GetPath(&text);
  if (ok && text && n > 0) {
    // A URL without a path adds no line at all, not an empty one.
    ok = s->Append('/') && s->Append(text, static_cast<int32_t>(n)) && s->Append('\n');
  }

  n = parser->GetQuery(&text);
  if (ok && text && n > 0) {
    if (*text == '?') {
      ++text;
      --n;
    }
    CQXByteString query;
    CQXByteString canonical;
    // Lowercasing comes before sorting, so the order is that of the lowercased fields:
    // "?Lat=2&b=1" becomes "b=1&lat=2". No line end is added here; the caller writes it.
    ok = AppendLower(&query, text, n) && CanonicalQuery(query.Text(), &canonical) &&
         s->Append(canonical);
  }
  return ok;
}

}  // namespace

// Sorts the fields as whole strings, name and value together, so "b=1&a=2&a=1" becomes
// "a=1&a=2&b=1". Nothing is decoded or re-escaped. *out is emptied first, and a null or empty
// query leaves it so.
bool CanonicalQuery(const char* query, CQXByteString* out) noexcept {
  out->Release();
  if (!query || !*query) return true;
  CQXStringList fields;
  for (const char* p = query;;) {
    const char* amp = std::strchr(p, '&');
    const size_t n = amp ? static_cast<size_t>(amp - p) : std::strlen(p);
    CQXByteString field;
    if (!field.Append(p, static_cast<int32_t>(n)) || !fields.AddString(field)) return false;
    if (!amp) break;
    p = amp + 1;
  }
  fields.Sort(/*caseSensitive=*/true, /*descending=*/false);
  for (CQXSimpleList::Node* node = fields.Head(); node; node = node->next) {
    if (node != fields.Head() && !out->Append('&')) return false;
    if (!out->Append(CQXStringList::StringAt(node))) return false;
  }
  return true;
}

bool BuildStringToSign(const SigningKeys& keys, const char* clientCode, const char* url,
                       uint32_t method, IQXValues* headers, CQXByteString* stringToSign,
                       SigningKeyChoice* choice) noexcept {
  CQXByteString s;
  *choice = kSignWithServiceKey;
  // A selector outside the table is signed as kSigningGet, which also keeps the index in bounds.
  // With method 0, no URL, no headers and client code "abc", the whole text is "GET\n\nabc\n".
  bool ok = s.Append(kMethodNames[method < 4 ? method : kSigningGet]) && s.Append('\n');
  if (ok && url) ok = AppendUrlLines(keys, url, &s, choice);
  // Ends the query line, and is written even when there is no query or no URL.
  ok = ok && s.Append('\n');

  bool present = false;
  if (ok && headers) {
    CQXByteString date;
    ok = ReadHeader(headers, "Date", false, &date, &present);
    if (ok && present) ok = s.Append(date) && s.Append('\n');
  }
  ok = ok && s.Append(clientCode ? clientCode : "") && s.Append('\n');
  if (ok && headers) {
    CQXByteString authorization;
    ok = ReadHeader(headers, "Authorization", true, &authorization, &present);
    if (ok && present) ok = s.Append("authorization:") && s.Append(authorization);
    // Unlike the Date and X-ZTC-NETWORK lines, this line end is written even when the header is
    // absent, leaving an empty line.
    ok = ok && s.Append('\n');

    CQXByteString network;
    ok = ok && ReadHeader(headers, "X-ZTC-NETWORK", false, &network, &present);
    if (ok && present) ok = s.Append("x-ztc-network:") && s.Append(network) && s.Append('\n');
  }
  // On failure *stringToSign keeps its old content, though *choice may already have changed.
  if (!ok) return false;
  *stringToSign = s;
  return true;
}

bool HmacSha256(const void* key, size_t keyLength, const void* data, size_t length,
                unsigned char mac[32]) noexcept {
  const mbedtls_md_info_t* sha256 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
  if (!sha256) return false;
  static const unsigned char kNothing = 0;
  // A null key or data is replaced by a valid pointer while its length passes through unchanged,
  // so null is allowed only with length 0.
  return mbedtls_md_hmac(sha256, key ? static_cast<const unsigned char*>(key) : &kNothing,
                         keyLength, data ? static_cast<const unsigned char*>(data) : &kNothing,
                         length, mac) == 0;
}

void SignWithKeys(const SigningKeys& keys, const char* clientCode, const char* url, uint32_t method,
                  IQXValues* headers, CQXByteString& out) noexcept {
  CQXByteString stringToSign;
  SigningKeyChoice choice = kSignWithServiceKey;
  if (!BuildStringToSign(keys, clientCode, url, method, headers, &stringToSign, &choice)) return;

  const char* key = choice == kSignWithServiceKey ? keys.serviceKey : keys.fallbackKey;
  if (!key) key = "";
  const size_t keyLength = std::strlen(key);
  // A longer key would overrun the working array; it yields no signature instead of a truncated
  // key.
  if (keyLength > kSigningKeyMaxLength) return;

  // The working copy of the key lives only until the MAC is made.
  unsigned char working[kSigningKeyMaxLength];
  std::memcpy(working, key, keyLength);  // NOLINT(bugprone-not-null-terminated-result): bytes
  unsigned char mac[32];
  const bool macOk = HmacSha256(working, keyLength, stringToSign.Text(),
                                static_cast<size_t>(stringToSign.Length()), mac);
  // Wiped before macOk is tested, so the failure path clears the key too. A plain memset on an
  // array about to go out of scope could be optimized away.
  mbedtls_platform_zeroize(working, sizeof working);
  if (!macOk) return;

  // The 32 MAC bytes encode to 44 characters, and mbedtls adds a terminator: 45 of the 48 bytes
  // are used.
  unsigned char base64[48];
  size_t base64Length = 0;
  const int encoded = mbedtls_base64_encode(base64, sizeof base64, &base64Length, mac, sizeof mac);
  mbedtls_platform_zeroize(mac, sizeof mac);
  if (encoded != 0) return;

  // Assembled apart so that out receives the complete "clientCode:base64" value or nothing.
  CQXByteString value;
  if (value.Append(clientCode ? clientCode : "") && value.Append(':') &&
      value.Append(base64, static_cast<int32_t>(base64Length))) {
    out.Append(value);
  }
}

void Sign(const char* clientCode, const char* url, uint32_t method, IQXValues* headers,
          CQXByteString& out) noexcept {
  SignWithKeys(DeploymentSigningKeys(), clientCode, url, method, headers, out);
}
