// The trust store for wolfSSL. libcurl makes one wolfSSL context per
// connection and hands it to the TLS-context callback before the handshake;
// wolfSSL has no hook that asks for an issuer while it checks a chain, so
// every connection's context is given every certificate of the index. wolfSSL
// keeps of each only what a check needs (the subject's hashes and the public
// key), and the context lives as long as its connection: two per cycle, kept
// alive between cycles.
#include <wolfssl/options.h>
#include <wolfssl/ssl.h>

#include "net/cert_index.h"
#include "net/tls.h"

namespace net {

struct TrustAnchors::Rep {
  explicit Rep(std::string_view pem) : index(pem) {}

  CertificateIndex index;
};

TrustAnchors::TrustAnchors(std::string_view pem) : rep_(new Rep(pem)) {}

TrustAnchors::~TrustAnchors() { delete rep_; }

std::size_t TrustAnchors::size() const { return rep_->index.size(); }

bool TrustAnchors::InstallOn(void* tls_config) const {
  if (tls_config == nullptr) return false;
  auto* ctx = static_cast<WOLFSSL_CTX*>(tls_config);
  // With peer checks on, wolfSSL also checks each CA's own signature and
  // dates while taking it in: a root is trusted for being in the store, not
  // for its self-signature, and OpenSSL and mbedTLS take expired roots too
  // (a chain through one still fails on its dates). So the checks are off
  // while the store goes in, and on again for the handshake, whatever libcurl
  // had set: velbo never talks TLS to a server it has not verified.
  wolfSSL_CTX_set_verify(ctx, WOLFSSL_VERIFY_NONE, nullptr);
  rep_->index.ForEach([ctx](const unsigned char* der, std::size_t size) {
    // One the library cannot read is left out.
    wolfSSL_CTX_load_verify_buffer(ctx, der, static_cast<long>(size),
                                   WOLFSSL_FILETYPE_ASN1);
  });
  wolfSSL_CTX_set_verify(ctx, WOLFSSL_VERIFY_PEER, nullptr);
  return true;
}

bool SpeaksTls13() {
#if defined(WOLFSSL_TLS13)
  return true;
#else
  return false;
#endif
}

bool IsHandshakeRefusal(std::string_view text) {
  // libcurl: "SSL_connect failed with error <code>: <text>", where the code
  // FATAL_ERROR (-313) is wolfSSL's "received a fatal alert".
  return text.find("error -313:") != std::string_view::npos;
}

}  // namespace net
