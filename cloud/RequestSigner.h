// Request signing: the value of the "X-ZTC-AUTHORIZATION" header.
//
// The value is the client code, ":" and the base64 text of
// HMAC-SHA-256(key, string-to-sign). The string-to-sign is made of lines,
// each ending with a line feed:
//   1 the method name (GET, POST, DELETE, PUT)
//   2 the lower-cased host                        (only when the URL has one)
//   3 "/" and the path                            (only when the URL has one)
//   4 the canonical query (may be empty)
//   5 the trimmed "Date" header                   (only when present)
//   6 the client code
//   7 "authorization:" and the trimmed, lower-cased "Authorization" header,
//     or an empty line                            (only when headers are given)
//   8 "x-ztc-network:" and the trimmed "X-ZTC-NETWORK" header
//                                                 (only when present)
// Host, path and query come percent-decoded from CQXURLParser; a host or
// path of length 0 counts as absent. The key is the service key when the
// lower-cased host contains one of the six service host names, or when
// there is no URL or no host; otherwise the fallback key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cloud/ServiceSettings.h"
#include "host/HostServices.h"
#include "support/CQXByteString.h"

enum SigningMethod : uint32_t {
  kSigningGet = 0,
  kSigningPost = 1,
  kSigningDelete = 2,
  kSigningPut = 3
};

enum SigningKeyChoice { kSignWithServiceKey, kSignWithFallbackKey };

// Keys longer than this are not used (the deployment keys have 50 and 6
// characters): the working copy of a key lives on the stack.
constexpr size_t kSigningKeyMaxLength = 64;

// Appends the header value to out, signed with the deployment keys
// (DeploymentSigningKeys). url and headers may be null; a null client code
// counts as "". Method selectors other than 0-3 are signed as GET, which is
// what such a request is sent as. When memory runs out, or the MAC cannot
// be computed, nothing is appended: the request then goes out without the
// header and the service refuses it.
void Sign(const char* clientCode, const char* url, uint32_t method, IQXValues* headers,
          CQXByteString& out) noexcept;

// The same with a given key set.
void SignWithKeys(const SigningKeys& keys, const char* clientCode, const char* url, uint32_t method,
                  IQXValues* headers, CQXByteString& out) noexcept;

// Builds the string-to-sign into *stringToSign (replacing its text) and
// tells which key signs it; keys is used for its host names only. False
// when memory ran out.
bool BuildStringToSign(const SigningKeys& keys, const char* clientCode, const char* url,
                       uint32_t method, IQXValues* headers, CQXByteString* stringToSign,
                       SigningKeyChoice* choice) noexcept;

// The canonical form of a lower-cased query without its "?": the fields
// between "&" (empty ones included) sorted as unsigned bytes, joined by
// "&". False when memory ran out.
bool CanonicalQuery(const char* query, CQXByteString* out) noexcept;

// HMAC-SHA-256 (mbed TLS). False when the MAC cannot be computed.
bool HmacSha256(const void* key, size_t keyLength, const void* data, size_t length,
                unsigned char mac[32]) noexcept;
