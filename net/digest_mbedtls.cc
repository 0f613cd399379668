// SHA-256 and HMAC-SHA256 through mbedTLS's one-shot functions (2.28 calls
// the SHA-256 one mbedtls_sha256_ret, 3.x mbedtls_sha256).
#include <mbedtls/md.h>
#include <mbedtls/sha256.h>
#include <mbedtls/version.h>

#include "net/digest.h"

namespace net {

std::string Sha256(std::string_view data) {
  unsigned char out[32];
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
  mbedtls_sha256(reinterpret_cast<const unsigned char*>(data.data()),
                 data.size(), out, /*is224=*/0);
#else
  mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(data.data()),
                     data.size(), out, /*is224=*/0);
#endif
  return std::string(reinterpret_cast<const char*>(out), sizeof(out));
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[32];
  mbedtls_md_hmac(
      mbedtls_md_info_from_type(MBEDTLS_MD_SHA256),
      reinterpret_cast<const unsigned char*>(key.data()), key.size(),
      reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return std::string(reinterpret_cast<const char*>(out), sizeof(out));
}

}  // namespace net
