// The trust store of the HTTP exchange: the certificates that server
// certificates are checked against, gathered from the system's usual places.
#ifndef NET_TRUST_STORE_H_
#define NET_TRUST_STORE_H_

#include <string>
#include <string_view>
#include <vector>

#include "net/environment.h"

namespace net {

// Where the trust store comes from.
struct TrustSources {
  std::vector<std::string> files;  // the first readable one is used
  std::vector<std::string> dirs;   // the first one yielding a certificate
};

// SSL_CERT_FILE (else the system's fixed list of bundle files) and
// SSL_CERT_DIR (else the fixed list of directories).
TrustSources DefaultTrustSources(const Getenv& getenv);

// Returns the certificates of `sources` as one PEM text: every
// "-----BEGIN CERTIFICATE-----" block of the first readable file and of the
// regular files of the first directory that yields one, each distinct block
// once (the system's directory repeats the bundle's certificates). Empty when
// none was found.
std::string LoadTrustStore(const TrustSources& sources);

// Splits the first "-----BEGIN CERTIFICATE-----" block off `*pem`: stores
// the block, both marker lines included, in `*block`, drops `*pem` up to the
// block's end and returns true. Returns false when `*pem` holds no further
// complete block.
bool NextCertificate(std::string_view* pem, std::string_view* block);

}  // namespace net

#endif  // NET_TRUST_STORE_H_
