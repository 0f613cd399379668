// SHA-256 and HMAC-SHA256 from the TLS library libcurl is built on (OpenSSL in
// the default build, mbedTLS in the router builds), for signing requests. One
// implementation per library is compiled in, and nothing else in velbo knows
// which one it is; no cryptography of our own.
#ifndef NET_DIGEST_H_
#define NET_DIGEST_H_

#include <string>
#include <string_view>

namespace net {

// The 32-byte SHA-256 digest of `data`, as raw bytes. Never fails; safe from
// several threads.
std::string Sha256(std::string_view data);

// The 32-byte HMAC-SHA256 of `data` under `key`, as raw bytes. Never fails;
// safe from several threads.
std::string HmacSha256(std::string_view key, std::string_view data);

// `bytes` in lower-case hexadecimal, two digits per byte.
std::string HexLower(std::string_view bytes);

}  // namespace net

#endif  // NET_DIGEST_H_
