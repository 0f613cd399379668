// SHA-256 and HMAC-SHA256 through wolfSSL's cryptography (wolfCrypt).
#include <wolfssl/options.h>
#include <wolfssl/wolfcrypt/hmac.h>
#include <wolfssl/wolfcrypt/sha256.h>

#include "net/digest.h"

// wolfSSL's headers keep its old type names as macros, one of which is
// Sha256: it would rename our function.
#undef Sha256

namespace net {

std::string Sha256(std::string_view data) {
  unsigned char out[WC_SHA256_DIGEST_SIZE];
  wc_Sha256Hash(reinterpret_cast<const byte*>(data.data()),
                static_cast<word32>(data.size()), out);
  return std::string(reinterpret_cast<const char*>(out), sizeof(out));
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[WC_SHA256_DIGEST_SIZE];
  Hmac hmac;
  wc_HmacInit(&hmac, nullptr, INVALID_DEVID);
  wc_HmacSetKey(&hmac, WC_SHA256, reinterpret_cast<const byte*>(key.data()),
                static_cast<word32>(key.size()));
  wc_HmacUpdate(&hmac, reinterpret_cast<const byte*>(data.data()),
                static_cast<word32>(data.size()));
  wc_HmacFinal(&hmac, out);
  wc_HmacFree(&hmac);
  return std::string(reinterpret_cast<const char*>(out), sizeof(out));
}

}  // namespace net
