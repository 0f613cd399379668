#include "dnspod/tc3_signer.h"

#include <cstdio>
#include <ctime>

#include "net/digest.h"

namespace dnspod {
namespace {

constexpr char kAlgorithm[] = "TC3-HMAC-SHA256";
constexpr char kSignedHeaders[] = "content-type;host";

std::string Scope(const Tc3Request& request) {
  return Tc3Date(request.timestamp) + "/" + request.service + "/tc3_request";
}

}  // namespace

std::string Tc3Date(std::int64_t timestamp) {
  const std::time_t t = static_cast<std::time_t>(timestamp);
  std::tm utc{};
  gmtime_r(&t, &utc);
  // Room for any int year.
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday);
  return text;
}

std::string Tc3CanonicalRequest(const Tc3Request& request) {
  return std::string("POST\n/\n\n") + "content-type:" + request.content_type +
         "\nhost:" + request.host + "\n\n" + kSignedHeaders + "\n" +
         net::HexLower(net::Sha256(request.payload));
}

std::string Tc3StringToSign(const Tc3Request& request) {
  return std::string(kAlgorithm) + "\n" + std::to_string(request.timestamp) +
         "\n" + Scope(request) + "\n" +
         net::HexLower(net::Sha256(Tc3CanonicalRequest(request)));
}

std::string Tc3Signature(const std::string& secret_key,
                         const Tc3Request& request) {
  const std::string date_key =
      net::HmacSha256("TC3" + secret_key, Tc3Date(request.timestamp));
  const std::string service_key = net::HmacSha256(date_key, request.service);
  const std::string signing_key = net::HmacSha256(service_key, "tc3_request");
  return net::HexLower(net::HmacSha256(signing_key, Tc3StringToSign(request)));
}

std::string Tc3Authorization(const std::string& secret_id,
                             const std::string& secret_key,
                             const Tc3Request& request) {
  return std::string(kAlgorithm) + " Credential=" + secret_id + "/" +
         Scope(request) + ", SignedHeaders=" + kSignedHeaders +
         ", Signature=" + Tc3Signature(secret_key, request);
}

}  // namespace dnspod
