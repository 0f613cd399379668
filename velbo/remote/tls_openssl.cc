// The trust store for OpenSSL: one certificate store shared by the SSL_CTX of
// every connection (OpenSSL counts its references). The store starts empty
// and holds a lookup method of our own over the certificates' DER bytes,
// indexed by subject, so a handshake parses only the certificates whose
// subject names the issuer it is looking for, and the store keeps them for
// the next handshake: the store ends up holding the few CAs the services
// actually use instead of the system's 145 parsed certificates.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <string>
#include <vector>

#include "velbo/remote/tls.h"
#include "velbo/remote/trust_store.h"

namespace velbo::transport {

struct TrustAnchors::Rep {
  struct Entry {
    unsigned long subject_hash;  // OpenSSL's hash of the canonical name
    std::size_t offset;          // into der
    std::size_t size;
  };
  std::string der;  // every certificate's DER bytes, one after the other
  std::vector<Entry> entries;
  X509_LOOKUP_METHOD* method = nullptr;
  X509_STORE* store = nullptr;

  // X509_LOOKUP_get_by_subject_fn: adds every indexed certificate whose
  // subject is `name` to the store, and stores the first in *ret without a
  // reference of its own, as OpenSSL's own lookup methods do (the caller
  // takes one). Returns 1 when there was one, else 0.
  static int BySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type,
                       const X509_NAME* name, X509_OBJECT* ret) {
    if (type != X509_LU_X509) return 0;
    const Rep* self =
        static_cast<const Rep*>(X509_LOOKUP_get_method_data(lookup));
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    const unsigned long hash =
        X509_NAME_hash_ex(name, nullptr, nullptr, nullptr);
    bool found = false;
    for (const Entry& e : self->entries) {
      if (e.subject_hash != hash) continue;
      const unsigned char* p =
          reinterpret_cast<const unsigned char*>(self->der.data()) + e.offset;
      X509* cert = d2i_X509(nullptr, &p, static_cast<long>(e.size));
      if (cert == nullptr) continue;
      if (X509_NAME_cmp(X509_get_subject_name(cert), name) == 0 &&
          X509_STORE_add_cert(store, cert) == 1 && !found) {
        // The store keeps its reference for as long as it lives; the one
        // X509_OBJECT_set1_X509 takes stands for the store's.
        found = X509_OBJECT_set1_X509(ret, cert) == 1;
        X509_free(cert);
      }
      X509_free(cert);
    }
    return found ? 1 : 0;
  }
};

TrustAnchors::TrustAnchors(std::string_view pem) : rep_(new Rep) {
  std::string_view block;
  while (NextCertificate(&pem, &block)) {
    BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
    if (bio == nullptr) continue;
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr) continue;
    unsigned char* out = nullptr;
    int size = i2d_X509(cert, &out);
    if (size > 0) {
      rep_->entries.push_back({X509_subject_name_hash(cert), rep_->der.size(),
                               static_cast<std::size_t>(size)});
      rep_->der.append(reinterpret_cast<const char*>(out), size);
    }
    OPENSSL_free(out);
    X509_free(cert);
  }
  rep_->der.shrink_to_fit();
  rep_->entries.shrink_to_fit();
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
  // Certificates left out leave their reasons on this thread's error queue,
  // where they would be mistaken for a later operation's.
  ERR_clear_error();
}

TrustAnchors::~TrustAnchors() {
  X509_STORE_free(rep_->store);
  X509_LOOKUP_meth_free(rep_->method);
  delete rep_;
}

std::size_t TrustAnchors::size() const { return rep_->entries.size(); }

bool TrustAnchors::InstallOn(void* tls_config) const {
  if (rep_->store == nullptr || tls_config == nullptr) return false;
  // libcurl fills the connection's store after this callback only from the
  // sources it was given, and it is given none.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(tls_config), rep_->store);
  return true;
}

}  // namespace velbo::transport
