// Trusted certificates kept as their DER bytes and found by subject, so a
// TLS library parses only the few certificates a handshake asks for. Knows
// nothing of any TLS library: the back ends (tls_*.cc) build on it.
#ifndef NET_CERT_INDEX_H_
#define NET_CERT_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// Read-only once built: safe to use from any number of threads at once.
class CertificateIndex {
 public:
  // Decodes every "-----BEGIN CERTIFICATE-----" block of `pem` (text as
  // LoadTrustStore returns it) and keeps its DER bytes; `pem` is not referred
  // to afterwards. A block that is not the base64 text of one DER-encoded
  // certificate is left out. Nothing is checked beyond the encoding: the TLS
  // library checks a certificate when it parses it.
  explicit CertificateIndex(std::string_view pem);

  // How many certificates are held.
  std::size_t size() const { return entries_.size(); }

  // Calls `fn(der, size)` for the DER bytes of each certificate, in store
  // order, whose subject may be the distinguished name `name` (DER, tag and
  // length included). Every certificate whose subject equals `name` as TLS
  // libraries compare names (string types aside, letters compared without
  // case, white space ignored) is among them; callers compare the names
  // themselves. The bytes live as long as this index.
  template <typename Fn>
  void ForEachCandidate(const unsigned char* name, std::size_t name_size,
                        Fn fn) const {
    const uint64_t hash = NameHash(name, name_size);
    for (const Entry& e : entries_) {
      if (e.subject_hash == hash) {
        fn(reinterpret_cast<const unsigned char*>(der_.data()) + e.offset,
           std::size_t{e.size});
      }
    }
  }

  // Calls `fn(der, size)` for the DER bytes of every certificate, in store
  // order. The bytes live as long as this index.
  template <typename Fn>
  void ForEach(Fn fn) const {
    for (const Entry& e : entries_) {
      fn(reinterpret_cast<const unsigned char*>(der_.data()) + e.offset,
         std::size_t{e.size});
    }
  }

  // The hash that ForEachCandidate compares: equal for names that TLS
  // libraries take as equal. Exposed for tests.
  static uint64_t NameHash(const unsigned char* name, std::size_t size);

 private:
  struct Entry {
    uint64_t subject_hash;
    uint32_t offset;  // into der_
    uint32_t size;
  };
  std::string der_;  // every certificate's DER bytes, one after the other
  std::vector<Entry> entries_;
};

}  // namespace net

#endif  // NET_CERT_INDEX_H_
