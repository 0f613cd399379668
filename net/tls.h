// The trust store in the TLS library's own form. libcurl is built on one TLS
// library or another (OpenSSL for the default build, mbedTLS for the router
// builds); one implementation of this header per library is compiled in, and
// nothing else in velbo knows which one it is.
//
// The store is read once and handed to every connection through libcurl's
// TLS-context callback, so no connection, proxy tunnel or TLS session keeps a
// copy of its own, and no certificate text stays in memory.
#ifndef NET_TLS_H_
#define NET_TLS_H_

#include <cstddef>
#include <string_view>

namespace net {

// The certificates that server certificates are checked against. Once built
// it is only read: any number of connections may use one TrustAnchors at once,
// from any thread.
class TrustAnchors {
 public:
  // Takes every certificate of `pem` (text as LoadTrustStore returns it) into
  // the TLS library's form; `pem` is not referred to afterwards. A
  // certificate the library cannot read is left out. With none left, no
  // server certificate is trusted.
  explicit TrustAnchors(std::string_view pem);
  ~TrustAnchors();
  TrustAnchors(const TrustAnchors&) = delete;
  TrustAnchors& operator=(const TrustAnchors&) = delete;

  // How many certificates are held.
  std::size_t size() const;

  // Makes `tls_config` trust exactly these certificates, and nothing the TLS
  // library would find by itself. `tls_config` is what libcurl hands its
  // TLS-context callback (CURLOPT_SSL_CTX_FUNCTION): the TLS library's
  // configuration of one connection, before its handshake. Returns false when
  // that failed; the handshake must then be abandoned. This TrustAnchors must
  // outlive the connection.
  bool InstallOn(void* tls_config) const;

 private:
  struct Rep;
  Rep* rep_;
};

// Whether the TLS library speaks TLS 1.3 (mbedTLS 2.28 does not).
bool SpeaksTls13();

// Whether `text`, libcurl's message for a TLS connection that failed in its
// handshake, says that the server ended the handshake with a fatal alert: it
// accepts none of the protocol versions, cipher suites or key-exchange groups
// offered. Each TLS library words this its own way in the message.
bool IsHandshakeRefusal(std::string_view text);

}  // namespace net

#endif  // NET_TLS_H_
