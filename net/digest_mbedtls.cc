// SHA-256 and HMAC-SHA256 through mbedTLS's one-shot functions (the 2.28
// names: mbedtls_sha256_ret, mbedtls_md_hmac).
#include <mbedtls/md.h>
#include <mbedtls/sha256.h>

#include "net/digest.h"

namespace net {

std::string Sha256(std::string_view data) {
  unsigned char out[32];
  mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(data.data()),
                     data.size(), out, /*is224=*/0);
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
