// The trust store for OpenSSL: one certificate store shared by the SSL_CTX of
// every connection (OpenSSL counts its references). The store starts empty
// and holds a lookup method of our own over the certificate index, so a
// handshake parses only the certificates whose subject names the issuer it
// is looking for, and the store keeps them for the next handshake: it ends up
// holding the few CAs the services actually use. Parsing the system's 145
// certificates up front would cost about 35 ms of CPU and several hundred
// KB for certificates no handshake asks for.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "net/cert_index.h"
#include "net/tls.h"

namespace net {

struct TrustAnchors::Rep {
  explicit Rep(std::string_view pem) : index(pem) {}

  CertificateIndex index;
  X509_LOOKUP_METHOD* method = nullptr;
  X509_STORE* store = nullptr;

  // X509_LOOKUP_get_by_subject_fn: adds every certificate of the index whose
  // subject is `name` to the store, and stores the first in *ret without a
  // reference of its own, as OpenSSL's own lookup methods do (the caller
  // takes one). Returns 1 when there was one, else 0.
  static int BySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type,
                       const X509_NAME* name, X509_OBJECT* ret) {
    if (type != X509_LU_X509) return 0;
    const Rep* self =
        static_cast<const Rep*>(X509_LOOKUP_get_method_data(lookup));
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    const unsigned char* name_der = nullptr;
    std::size_t name_size = 0;
    if (X509_NAME_get0_der(name, &name_der, &name_size) != 1) return 0;
    bool found = false;
    // Certificates that do not parse leave their reasons on the error
    // queue, where they would be taken for the handshake's; only those are
    // dropped again.
    ERR_set_mark();
    self->index.ForEachCandidate(
        name_der, name_size, [&](const unsigned char* der, std::size_t size) {
          X509* cert = d2i_X509(nullptr, &der, static_cast<long>(size));
          if (cert == nullptr) return;
          if (X509_NAME_cmp(X509_get_subject_name(cert), name) == 0 &&
              X509_STORE_add_cert(store, cert) == 1 && !found) {
            // The store keeps its reference for as long as it lives; the one
            // X509_OBJECT_set1_X509 takes stands for the store's.
            found = X509_OBJECT_set1_X509(ret, cert) == 1;
            if (found) X509_free(cert);
          }
          X509_free(cert);
        });
    ERR_pop_to_mark();
    return found ? 1 : 0;
  }
};

TrustAnchors::TrustAnchors(std::string_view pem) : rep_(new Rep(pem)) {
  // A store made here has only our lookup method: nothing from OpenSSL's
  // default file or directory is ever consulted.
  rep_->method = X509_LOOKUP_meth_new("velbo trust store");
  rep_->store = X509_STORE_new();
  X509_LOOKUP* lookup = nullptr;
  if (rep_->method != nullptr && rep_->store != nullptr &&
      X509_LOOKUP_meth_set_get_by_subject(rep_->method, &Rep::BySubject) == 1) {
    lookup = X509_STORE_add_lookup(rep_->store, rep_->method);
  }
  if (lookup == nullptr || X509_LOOKUP_set_method_data(lookup, rep_) != 1) {
    X509_STORE_free(rep_->store);
    rep_->store = nullptr;
  }
}

TrustAnchors::~TrustAnchors() {
  X509_STORE_free(rep_->store);
  X509_LOOKUP_meth_free(rep_->method);
  delete rep_;
}

std::size_t TrustAnchors::size() const { return rep_->index.size(); }

bool TrustAnchors::InstallOn(void* tls_config) const {
  if (rep_->store == nullptr || tls_config == nullptr) return false;
  // libcurl fills the connection's store after this callback only from the
  // sources it was given, and it is given none.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(tls_config), rep_->store);
  return true;
}

bool SpeaksTls13() { return true; }

bool IsHandshakeRefusal(std::string_view text) {
  // libcurl quotes OpenSSL's reason, which names the alert received:
  // "...:SSL routines::tlsv1 alert protocol version" and the like.
  static constexpr std::string_view kRefusals[] = {
      "alert protocol version",
      "alert handshake failure",
      "alert insufficient security",
  };
  for (std::string_view refusal : kRefusals) {
    if (text.find(refusal) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace net
