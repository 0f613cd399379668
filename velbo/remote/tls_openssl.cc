// The trust store as one OpenSSL certificate store, shared by the SSL_CTX of
// every connection. OpenSSL counts the store's references, so a connection
// that ends only drops its reference.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "velbo/remote/tls.h"
#include "velbo/remote/trust_store.h"

namespace velbo::transport {

struct TrustAnchors::Rep {
  X509_STORE* store = nullptr;
  std::size_t count = 0;
};

TrustAnchors::TrustAnchors(std::string_view pem) : rep_(new Rep) {
  // A store made here has no lookup methods: nothing from OpenSSL's default
  // file or directory is ever consulted.
  rep_->store = X509_STORE_new();
  if (rep_->store == nullptr) return;
  std::string_view block;
  while (NextCertificate(&pem, &block)) {
    BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
    if (bio == nullptr) continue;
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert != nullptr && X509_STORE_add_cert(rep_->store, cert) == 1) {
      ++rep_->count;
    }
    X509_free(cert);
  }
  // Certificates left out leave their reasons on this thread's error queue,
  // where they would be mistaken for a later operation's.
  ERR_clear_error();
}

TrustAnchors::~TrustAnchors() {
  X509_STORE_free(rep_->store);
  delete rep_;
}

std::size_t TrustAnchors::size() const { return rep_->count; }

bool TrustAnchors::InstallOn(void* tls_config) const {
  if (rep_->store == nullptr || tls_config == nullptr) return false;
  // libcurl fills the connection's store after this callback only from the
  // sources it was given, and it is given none.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(tls_config), rep_->store);
  return true;
}

}  // namespace velbo::transport
