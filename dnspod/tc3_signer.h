// The TC3-HMAC-SHA256 signature of Tencent Cloud API 3.0: a POST to "/" with
// a JSON body, signing the headers content-type and host.
#ifndef DNSPOD_TC3_SIGNER_H_
#define DNSPOD_TC3_SIGNER_H_

#include <cstdint>
#include <string>

namespace dnspod {

// What a signature covers. A plain value.
struct Tc3Request {
  std::string host;            // the service's host name, without a port
  std::string service;         // the service's name in the credential scope
  std::string content_type;    // the Content-Type header's value, as sent
  std::string payload;         // the request body, as sent
  std::int64_t timestamp = 0;  // X-TC-Timestamp: seconds since the epoch
};

// The UTC date of `timestamp` as "YYYY-MM-DD", the credential scope's date.
std::string Tc3Date(std::int64_t timestamp);

// The canonical request: "POST", "/", an empty query, the lower-case signed
// headers "content-type:<value>" and "host:<host>" each with a newline, a
// blank line, "content-type;host" and the lower-case hex SHA-256 of the
// payload, joined by newlines.
std::string Tc3CanonicalRequest(const Tc3Request& request);

// The string to sign: "TC3-HMAC-SHA256", the timestamp, the credential scope
// "<date>/<service>/tc3_request" and the hex SHA-256 of the canonical
// request, joined by newlines.
std::string Tc3StringToSign(const Tc3Request& request);

// The signature in lower-case hex: HMAC-SHA256 of the string to sign under
// the key derived from "TC3" + `secret_key` through the date, the service
// and "tc3_request".
std::string Tc3Signature(const std::string& secret_key,
                         const Tc3Request& request);

// The Authorization header's value: "TC3-HMAC-SHA256 Credential=<secret_id>/
// <scope>, SignedHeaders=content-type;host, Signature=<signature>". All
// functions here never fail and are safe from several threads.
std::string Tc3Authorization(const std::string& secret_id,
                             const std::string& secret_key,
                             const Tc3Request& request);

}  // namespace dnspod

#endif  // DNSPOD_TC3_SIGNER_H_
