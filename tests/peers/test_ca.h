// A throwaway certificate authority made at test time, so HTTPS tests can
// verify real certificate chains without any key material in the tree.
#ifndef VELBO_TESTS_PEERS_TEST_CA_H_
#define VELBO_TESTS_PEERS_TEST_CA_H_

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace peers {

// A leaf certificate and its private key, both PEM text: what an HTTPS
// HttpServer needs.
struct CertKey {
  std::string cert_pem;
  std::string key_pem;
};

// A self-signed CA with an EC P-256 key, valid from a day ago for a year.
// The certificates are plain X.509v3 (SHA-256, basicConstraints CA:TRUE and
// keyUsage keyCertSign/cRLSign on the CA; SAN, serverAuth EKU and
// digitalSignature keyUsage on leaves) so OpenSSL and mbedTLS both accept
// them. Two TestCa objects are two unrelated authorities.
//
// Generating keys can only fail when OpenSSL itself is broken; the
// constructor and Issue() then abort the test process with a message.
//
// Safe for concurrent use: after construction every method only reads.
class TestCa {
 public:
  // Generates the CA key and its certificate (subject CN "velbo test CA").
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The CA certificate as PEM text.
  const std::string& CertPem() const;

  // Writes the CA certificate (PEM) to `path`, replacing the file; suited to
  // SSL_CERT_FILE. Returns a failure naming the path when it cannot.
  base::Error WriteCertFile(const std::string& path) const;

  // Issues a leaf certificate for the given DNS names and IP addresses
  // (IPv4 or IPv6 text), all placed in subjectAltName (each address also as
  // a DNS name, which is how mbedTLS 2.28 matches an address host); the
  // subject CN is the first DNS name, else the first address. Each call
  // makes a fresh key.
  CertKey Issue(const std::vector<std::string>& dns_names,
                const std::vector<std::string>& ip_addresses) const;

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

}  // namespace peers

#endif  // VELBO_TESTS_PEERS_TEST_CA_H_
