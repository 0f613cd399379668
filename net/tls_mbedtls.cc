// The trust store for mbedTLS. When mbedTLS is built with trusted-certificate
// callbacks (the router builds are), only the certificate index is kept, and
// a handshake parses just the certificates whose subject names the issuer it
// is looking for; mbedTLS frees them after the check. The system's 145
// certificates parsed take several times the memory of their DER bytes and
// several milliseconds of a router's CPU to parse. Without the callbacks the
// whole store is parsed once into one chain that every connection's
// configuration points at.
#include "net/tls.h"

#include <mbedtls/platform.h>
#include <mbedtls/ssl.h>
#include <mbedtls/version.h>
#include <mbedtls/x509_crt.h>
#if defined(MBEDTLS_PSA_CRYPTO_C)
#include <psa/crypto.h>
#endif

#include <cstdint>
#include <string>

#include "net/cert_index.h"
#include "net/trust_store.h"

namespace net {
namespace {

// The key-exchange groups offered, cheapest first. mbedTLS offers its
// largest curve first, and a server that follows the client's order then
// makes both sides compute on P-521: two thirds of a handshake's CPU went
// there. In TLS 1.3 the first group is also the one whose key share goes
// into the first message. With mbedTLS 2.28 the list also bounds the curves
// a server's certificate key may use, so it holds every curve this mbedTLS
// is built with.
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
void PreferCheapGroups(mbedtls_ssl_config* config) {
  static const std::uint16_t kGroups[] = {
#if defined(MBEDTLS_ECP_DP_CURVE25519_ENABLED)
    MBEDTLS_SSL_IANA_TLS_GROUP_X25519,
#endif
#if defined(MBEDTLS_ECP_DP_SECP256R1_ENABLED)
    MBEDTLS_SSL_IANA_TLS_GROUP_SECP256R1,
#endif
#if defined(MBEDTLS_ECP_DP_SECP384R1_ENABLED)
    MBEDTLS_SSL_IANA_TLS_GROUP_SECP384R1,
#endif
#if defined(MBEDTLS_ECP_DP_SECP521R1_ENABLED)
    MBEDTLS_SSL_IANA_TLS_GROUP_SECP521R1,
#endif
#if defined(MBEDTLS_ECP_DP_CURVE448_ENABLED)
    MBEDTLS_SSL_IANA_TLS_GROUP_X448,
#endif
    MBEDTLS_SSL_IANA_TLS_GROUP_NONE,
  };
  mbedtls_ssl_conf_groups(config, kGroups);
}
#else
void PreferCheapGroups(mbedtls_ssl_config* config) {
#if defined(MBEDTLS_ECP_C)
  static const mbedtls_ecp_group_id kGroups[] = {
#if defined(MBEDTLS_ECP_DP_CURVE25519_ENABLED)
    MBEDTLS_ECP_DP_CURVE25519,
#endif
#if defined(MBEDTLS_ECP_DP_SECP256R1_ENABLED)
    MBEDTLS_ECP_DP_SECP256R1,
#endif
#if defined(MBEDTLS_ECP_DP_SECP384R1_ENABLED)
    MBEDTLS_ECP_DP_SECP384R1,
#endif
#if defined(MBEDTLS_ECP_DP_SECP521R1_ENABLED)
    MBEDTLS_ECP_DP_SECP521R1,
#endif
#if defined(MBEDTLS_ECP_DP_SECP256K1_ENABLED)
    MBEDTLS_ECP_DP_SECP256K1,
#endif
#if defined(MBEDTLS_ECP_DP_BP256R1_ENABLED)
    MBEDTLS_ECP_DP_BP256R1,
#endif
#if defined(MBEDTLS_ECP_DP_BP384R1_ENABLED)
    MBEDTLS_ECP_DP_BP384R1,
#endif
#if defined(MBEDTLS_ECP_DP_BP512R1_ENABLED)
    MBEDTLS_ECP_DP_BP512R1,
#endif
#if defined(MBEDTLS_ECP_DP_SECP224R1_ENABLED)
    MBEDTLS_ECP_DP_SECP224R1,
#endif
#if defined(MBEDTLS_ECP_DP_SECP224K1_ENABLED)
    MBEDTLS_ECP_DP_SECP224K1,
#endif
#if defined(MBEDTLS_ECP_DP_SECP192R1_ENABLED)
    MBEDTLS_ECP_DP_SECP192R1,
#endif
#if defined(MBEDTLS_ECP_DP_SECP192K1_ENABLED)
    MBEDTLS_ECP_DP_SECP192K1,
#endif
#if defined(MBEDTLS_ECP_DP_CURVE448_ENABLED)
    MBEDTLS_ECP_DP_CURVE448,
#endif
    MBEDTLS_ECP_DP_NONE,
  };
  mbedtls_ssl_conf_curves(config, kGroups);
#else
  (void)config;
#endif
}
#endif  // MBEDTLS_VERSION_NUMBER

// TLS 1.3 in mbedTLS 3 computes through PSA crypto, which must be started
// before the first handshake; starting it again does nothing.
bool StartCrypto() {
#if defined(MBEDTLS_PSA_CRYPTO_C)
  return psa_crypto_init() == PSA_SUCCESS;
#else
  return true;
#endif
}

}  // namespace

#if defined(MBEDTLS_X509_TRUSTED_CERTIFICATE_CALLBACK)

struct TrustAnchors::Rep {
  explicit Rep(std::string_view pem) : index(pem) {}

  CertificateIndex index;

  // mbedtls_x509_crt_ca_cb_t: stores in *candidates a newly allocated chain
  // of the certificates whose subject may be `child`'s issuer (null when
  // there are none), which mbedTLS frees after use; it compares the names
  // itself. Returns 0, or an mbedTLS error when out of memory.
  static int FindIssuers(void* rep, const mbedtls_x509_crt* child,
                         mbedtls_x509_crt** candidates) {
    const Rep* self = static_cast<const Rep*>(rep);
    mbedtls_x509_crt* chain = nullptr;
    bool out_of_memory = false;
    self->index.ForEachCandidate(
        child->issuer_raw.p, child->issuer_raw.len,
        [&](const unsigned char* der, std::size_t size) {
          if (chain == nullptr && !out_of_memory) {
            chain = static_cast<mbedtls_x509_crt*>(
                mbedtls_calloc(1, sizeof(mbedtls_x509_crt)));
            if (chain == nullptr) {
              out_of_memory = true;
              return;
            }
            mbedtls_x509_crt_init(chain);
          }
          if (chain == nullptr) return;
          // The bytes live as long as the store, so mbedTLS need not copy
          // them. One that does not parse is left out.
          mbedtls_x509_crt_parse_der_nocopy(chain, der, size);
        });
    if (chain != nullptr && chain->raw.p == nullptr) {
      mbedtls_x509_crt_free(chain);
      mbedtls_free(chain);
      chain = nullptr;
    }
    *candidates = chain;
    return out_of_memory ? MBEDTLS_ERR_X509_ALLOC_FAILED : 0;
  }
};

TrustAnchors::TrustAnchors(std::string_view pem) : rep_(new Rep(pem)) {}

TrustAnchors::~TrustAnchors() { delete rep_; }

std::size_t TrustAnchors::size() const { return rep_->index.size(); }

bool TrustAnchors::InstallOn(void* tls_config) const {
  if (tls_config == nullptr || !StartCrypto()) return false;
  auto* config = static_cast<mbedtls_ssl_config*>(tls_config);
  // Replaces the empty chain libcurl set before this callback.
  mbedtls_ssl_conf_ca_cb(config, &Rep::FindIssuers, rep_);
  PreferCheapGroups(config);
  return true;
}

#else  // !MBEDTLS_X509_TRUSTED_CERTIFICATE_CALLBACK

struct TrustAnchors::Rep {
  std::size_t count = 0;
  mbedtls_x509_crt chain;
};

TrustAnchors::TrustAnchors(std::string_view pem) : rep_(new Rep) {
  mbedtls_x509_crt_init(&rep_->chain);
  std::string text;
  std::string_view block;
  while (NextCertificate(&pem, &block)) {
    text.assign(block);  // mbedTLS wants PEM text with its terminating NUL
    if (mbedtls_x509_crt_parse(
            &rep_->chain, reinterpret_cast<const unsigned char*>(text.c_str()),
            text.size() + 1) == 0) {
      ++rep_->count;
    }
  }
}

TrustAnchors::~TrustAnchors() {
  mbedtls_x509_crt_free(&rep_->chain);
  delete rep_;
}

std::size_t TrustAnchors::size() const { return rep_->count; }

bool TrustAnchors::InstallOn(void* tls_config) const {
  if (tls_config == nullptr || !StartCrypto()) return false;
  auto* config = static_cast<mbedtls_ssl_config*>(tls_config);
  // Replaces the empty chain libcurl set before this callback. An empty
  // chain (version 0) trusts nothing; mbedTLS only reads it.
  mbedtls_ssl_conf_ca_chain(config, &rep_->chain, nullptr);
  PreferCheapGroups(config);
  return true;
}

#endif  // MBEDTLS_X509_TRUSTED_CERTIFICATE_CALLBACK

bool SpeaksTls13() {
#if defined(MBEDTLS_SSL_PROTO_TLS1_3)
  return true;
#else
  return false;
#endif
}

bool IsHandshakeRefusal(std::string_view text) {
  // libcurl 7: "ssl_handshake returned - mbedTLS: (-0x7780) ...", libcurl 8:
  // "ssl_handshake returned: (-0x7780) ...", the code of
  // MBEDTLS_ERR_SSL_FATAL_ALERT_MESSAGE; mbedTLS leaves out which alert.
  return text.find("(-0x7780)") != std::string_view::npos;
}

}  // namespace net
