// The trust store for mbedTLS. When mbedTLS is built with trusted-certificate
// callbacks (the router builds are), the store is kept as the certificates'
// DER bytes with an index by subject, and a handshake parses only the few
// certificates whose subject names the issuer it is looking for: 145 parsed
// certificates take about four times the memory of their DER bytes. Without
// the callbacks the whole store is parsed once into one chain that every
// connection's configuration points at.
#include "velbo/remote/tls.h"

#include <mbedtls/platform.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <cstdint>
#include <string>
#include <vector>

#include "velbo/remote/trust_store.h"

namespace velbo::transport {
namespace {

#if defined(MBEDTLS_X509_TRUSTED_CERTIFICATE_CALLBACK)

// A hash of a DER-encoded distinguished name that two names mbedTLS treats
// as equal always share: string values are hashed without their string type
// and with ASCII letters folded, everything else byte for byte. Names that
// merely share the hash are told apart by mbedTLS itself, which compares the
// names of every candidate it is handed.
class NameHasher {
 public:
  uint64_t Hash(const unsigned char* p, std::size_t len) {
    if (!Walk(p, p + len)) {
      // Not well-formed: only an identical name can match.
      hash_ = kOffset;
      Add(0xff);
      for (std::size_t i = 0; i < len; ++i) Add(p[i]);
    }
    return hash_;
  }

 private:
  static constexpr uint64_t kOffset = 14695981039346656037ull;
  static constexpr uint64_t kPrime = 1099511628211ull;

  void Add(unsigned char c) { hash_ = (hash_ ^ c) * kPrime; }

  static bool IsString(unsigned char tag) {
    switch (tag) {
      case 0x0c:  // UTF8String
      case 0x13:  // PrintableString
      case 0x14:  // T61String
      case 0x16:  // IA5String
      case 0x1c:  // UniversalString
      case 0x1e:  // BMPString
        return true;
      default:
        return false;
    }
  }

  // Hashes the TLVs in [p, end); returns false on a malformed encoding.
  bool Walk(const unsigned char* p, const unsigned char* end) {
    while (p < end) {
      unsigned char tag = *p++;
      if (p >= end) return false;
      std::size_t len = *p++;
      if (len & 0x80) {
        int n = len & 0x7f;
        if (n == 0 || n > 4 || end - p < n) return false;
        len = 0;
        while (n-- > 0) len = (len << 8) | *p++;
      }
      if (static_cast<std::size_t>(end - p) < len) return false;
      if (tag & 0x20) {
        Add(tag);
        if (!Walk(p, p + len)) return false;
        Add(0);
      } else if (IsString(tag)) {
        Add(1);
        for (std::size_t i = 0; i < len; ++i) {
          unsigned char c = p[i];
          Add(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        Add(0);
      } else {
        Add(tag);
        for (std::size_t i = 0; i < len; ++i) Add(p[i]);
        Add(0);
      }
      p += len;
    }
    return true;
  }

  uint64_t hash_ = kOffset;
};

uint64_t NameHash(const mbedtls_x509_buf& name) {
  return NameHasher().Hash(name.p, name.len);
}

#endif  // MBEDTLS_X509_TRUSTED_CERTIFICATE_CALLBACK

}  // namespace

struct TrustAnchors::Rep {
  std::size_t count = 0;
#if defined(MBEDTLS_X509_TRUSTED_CERTIFICATE_CALLBACK)
  struct Entry {
    uint64_t subject_hash;
    uint32_t offset;  // into der
    uint32_t size;
  };
  std::string der;  // every certificate's DER bytes, one after the other
  std::vector<Entry> entries;

  // mbedtls_x509_crt_ca_cb_t: stores in *candidates a newly allocated chain
  // of the certificates whose subject may be `child`'s issuer (null when
  // there are none), which mbedTLS frees after use.
  static int FindIssuers(void* rep, const mbedtls_x509_crt* child,
                         mbedtls_x509_crt** candidates) {
    const Rep* self = static_cast<const Rep*>(rep);
    *candidates = nullptr;
    const uint64_t hash = NameHash(child->issuer_raw);
    mbedtls_x509_crt* chain = nullptr;
    for (const Entry& e : self->entries) {
      if (e.subject_hash != hash) continue;
      if (chain == nullptr) {
        chain = static_cast<mbedtls_x509_crt*>(
            mbedtls_calloc(1, sizeof(mbedtls_x509_crt)));
        if (chain == nullptr) return MBEDTLS_ERR_X509_ALLOC_FAILED;
        mbedtls_x509_crt_init(chain);
      }
      // The bytes live as long as the store, so mbedTLS need not copy them.
      // They parsed when the store was built, so they parse again.
      mbedtls_x509_crt_parse_der_nocopy(
          chain,
          reinterpret_cast<const unsigned char*>(self->der.data()) + e.offset,
          e.size);
    }
    if (chain != nullptr && chain->raw.p == nullptr) {
      mbedtls_x509_crt_free(chain);
      mbedtls_free(chain);
      chain = nullptr;
    }
    *candidates = chain;
    return 0;
  }
#else
  mbedtls_x509_crt chain;
#endif
};

TrustAnchors::TrustAnchors(std::string_view pem) : rep_(new Rep) {
#if defined(MBEDTLS_X509_TRUSTED_CERTIFICATE_CALLBACK)
  // Each certificate is parsed on its own, to check it and find its
  // subject, and only its DER bytes are kept.
  std::string text;
  std::string_view block;
  while (NextCertificate(&pem, &block)) {
    text.assign(block);  // mbedTLS wants PEM text with its terminating NUL
    mbedtls_x509_crt cert;
    mbedtls_x509_crt_init(&cert);
    if (mbedtls_x509_crt_parse(
            &cert, reinterpret_cast<const unsigned char*>(text.c_str()),
            text.size() + 1) == 0 &&
        rep_->der.size() + cert.raw.len <= UINT32_MAX) {
      rep_->entries.push_back({NameHash(cert.subject_raw),
                               static_cast<uint32_t>(rep_->der.size()),
                               static_cast<uint32_t>(cert.raw.len)});
      rep_->der.append(reinterpret_cast<const char*>(cert.raw.p), cert.raw.len);
    }
    mbedtls_x509_crt_free(&cert);
  }
  rep_->der.shrink_to_fit();
  rep_->entries.shrink_to_fit();
  rep_->count = rep_->entries.size();
#else
  mbedtls_x509_crt_init(&rep_->chain);
  std::string text;
  std::string_view block;
  while (NextCertificate(&pem, &block)) {
    text.assign(block);
    if (mbedtls_x509_crt_parse(
            &rep_->chain, reinterpret_cast<const unsigned char*>(text.c_str()),
            text.size() + 1) == 0) {
      ++rep_->count;
    }
  }
#endif
}

TrustAnchors::~TrustAnchors() {
#if !defined(MBEDTLS_X509_TRUSTED_CERTIFICATE_CALLBACK)
  mbedtls_x509_crt_free(&rep_->chain);
#endif
  delete rep_;
}

std::size_t TrustAnchors::size() const { return rep_->count; }

bool TrustAnchors::InstallOn(void* tls_config) const {
  if (tls_config == nullptr) return false;
  auto* config = static_cast<mbedtls_ssl_config*>(tls_config);
  // Either call replaces the empty chain libcurl set before this callback.
#if defined(MBEDTLS_X509_TRUSTED_CERTIFICATE_CALLBACK)
  mbedtls_ssl_conf_ca_cb(config, &Rep::FindIssuers, rep_);
#else
  // An empty chain (version 0) trusts nothing; mbedTLS only reads it.
  mbedtls_ssl_conf_ca_chain(config, &rep_->chain, nullptr);
#endif
  return true;
}

}  // namespace velbo::transport
