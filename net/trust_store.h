// The trust store of the HTTP exchange: the certificates that server
// certificates are checked against, gathered from the system's usual places.
#ifndef NET_TRUST_STORE_H_
#define NET_TRUST_STORE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/environment.h"

namespace net {

// The marker lines around a certificate in PEM text.
inline constexpr std::string_view kCertificateBegin =
    "-----BEGIN CERTIFICATE-----";
inline constexpr std::string_view kCertificateEnd = "-----END CERTIFICATE-----";

// The bounds of the trust store, enforced while its files are read, so that
// a wrong SSL_CERT_FILE or SSL_CERT_DIR (a device, a log file, a directory
// of large files) costs a refused file, not the process's memory.
//
// One certificate file: a system bundle of about 145 CAs is about 220 KB;
// 4 MiB holds a bundle of well over two thousand.
inline constexpr std::size_t kMaxTrustFileBytes = 4 * 1024 * 1024;
// All certificates gathered, each distinct one once: twice a file's bound,
// room for a bundle and a directory of other certificates beside it. A file
// is refused when its bytes would take the store past this bound.
inline constexpr std::size_t kMaxTrustStoreBytes = 2 * kMaxTrustFileBytes;

// Where the trust store comes from.
struct TrustSources {
  std::vector<std::string> files;  // the first readable one is used
  std::vector<std::string> dirs;   // the first one yielding a certificate
};

// SSL_CERT_FILE (else the system's fixed list of bundle files) and
// SSL_CERT_DIR (else the fixed list of directories).
TrustSources DefaultTrustSources(const Getenv& getenv);

// Stores in *pem the certificates of `sources` as one PEM text: every
// certificate block of the first readable file and of the regular files of
// the first directory that yields one, each distinct block once (the
// system's directory repeats the bundle's certificates).
//
// A file is read as base::ReadWholeFile reads it: one that is not a regular
// file, or larger than kMaxTrustFileBytes, or whose bytes would take the
// store past kMaxTrustStoreBytes, counts as unreadable and is never waited
// for.
//
// Returns no error when *pem holds a certificate. Otherwise *pem is empty
// and the error, of kind kTooLarge when a file was refused for a bound and
// kSettings otherwise, names each file and directory tried and what became
// of it.
base::Error LoadTrustStore(const TrustSources& sources, std::string* pem);

// Splits the first certificate block off `*pem`: stores the block, both
// marker lines included, in `*block`, drops `*pem` up to the block's end and
// returns true. Returns false when `*pem` holds no further complete block.
bool NextCertificate(std::string_view* pem, std::string_view* block);

}  // namespace net

#endif  // NET_TRUST_STORE_H_
