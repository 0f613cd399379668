#include "tests/peers/test_ca.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace peers {
namespace {

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "test CA: %s failed\n", what);
  ERR_print_errors_fp(stderr);
  std::abort();
}

EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) Die("EVP_EC_gen");
  return key;
}

// Adds one extension in OpenSSL's configuration syntax.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) {
    Die("adding an extension");
  }
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`, valid from a day ago for a year, with
// a random serial. The issuer name and extensions are the caller's.
X509* NewCert(EVP_PKEY* key, const std::string& cn) {
  X509* cert = X509_new();
  if (cert == nullptr) Die("X509_new");
  X509_set_version(cert, 2);  // v3
  BIGNUM* serial = BN_new();
  if (serial == nullptr ||
      BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert)) == nullptr) {
    Die("making a serial number");
  }
  BN_free(serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()),
                             -1, -1, 0);
  return cert;
}

std::string CertToPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr || PEM_write_bio_X509(bio, cert) != 1) Die("PEM cert");
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return pem;
}

std::string KeyToPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr || PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0,
                                                 nullptr, nullptr) != 1) {
    Die("PEM key");
  }
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return pem;
}

}  // namespace

struct TestCa::Rep {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string pem;
};

TestCa::TestCa() : rep_(std::make_unique<Rep>()) {
  rep_->key = NewKey();
  X509* cert = NewCert(rep_->key, "velbo test CA");
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(cert, cert, NID_subject_key_identifier, "hash");
  AddExtension(cert, cert, NID_authority_key_identifier, "keyid:always");
  if (X509_sign(cert, rep_->key, EVP_sha256()) == 0) Die("signing the CA");
  rep_->cert = cert;
  rep_->pem = CertToPem(cert);
}

TestCa::~TestCa() {
  X509_free(rep_->cert);
  EVP_PKEY_free(rep_->key);
}

const std::string& TestCa::CertPem() const { return rep_->pem; }

base::Error TestCa::WriteCertFile(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << rep_->pem;
  out.close();
  if (!out)
    return base::Error::Failure(base::ErrorKind::kSettings,
                                "cannot write " + path);
  return base::Error();
}

CertKey TestCa::Issue(const std::vector<std::string>& dns_names,
                      const std::vector<std::string>& ip_addresses) const {
  EVP_PKEY* key = NewKey();
  std::string cn = !dns_names.empty()      ? dns_names.front()
                   : !ip_addresses.empty() ? ip_addresses.front()
                                           : "velbo test peer";
  X509* cert = NewCert(key, cn);
  X509_set_issuer_name(cert, X509_get_subject_name(rep_->cert));
  AddExtension(cert, rep_->cert, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert, rep_->cert, NID_key_usage, "critical,digitalSignature");
  AddExtension(cert, rep_->cert, NID_ext_key_usage, "serverAuth");
  AddExtension(cert, rep_->cert, NID_subject_key_identifier, "hash");
  AddExtension(cert, rep_->cert, NID_authority_key_identifier, "keyid:always");
  std::string san;
  for (const std::string& name : dns_names) {
    san += (san.empty() ? "DNS:" : ",DNS:") + name;
  }
  for (const std::string& ip : ip_addresses) {
    san += (san.empty() ? "IP:" : ",IP:") + ip;
    // mbedTLS 2.28 (the router builds) matches a host only against DNS
    // names, so an address is listed once more as one; OpenSSL matches an
    // address host only against the IP entries.
    san += ",DNS:" + ip;
  }
  if (!san.empty()) {
    AddExtension(cert, rep_->cert, NID_subject_alt_name, san);
  }
  if (X509_sign(cert, rep_->key, EVP_sha256()) == 0) Die("signing a leaf");
  CertKey out{CertToPem(cert), KeyToPem(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

}  // namespace peers
