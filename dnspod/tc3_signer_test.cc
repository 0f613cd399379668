#include "dnspod/tc3_signer.h"

#include <gtest/gtest.h>

namespace dnspod {
namespace {

// The worked example of Tencent Cloud's signature documentation (v3): its
// placeholder key pair, a listing of one instance named "未命名" written with
// \u escapes, signed at 2019-02-25 and published with this Authorization.
TEST(Tc3SignerTest, PublishedExample) {
  Tc3Request r;
  r.host = "cvm.tencentcloudapi.com";
  r.service = "cvm";
  r.content_type = "application/json; charset=utf-8";
  r.payload = R"({"Limit": 1, "Filters": [{"Values": ["\u672a\u547d\u540d"], )"
              R"("Name": "instance-name"}]})";
  r.timestamp = 1551113065;
  EXPECT_EQ(
      "POST\n/\n\ncontent-type:application/json; charset=utf-8\n"
      "host:cvm.tencentcloudapi.com\n\ncontent-type;host\n"
      "35e9c5b0e3ae67532d3c9f17ead6c90222632e5b1ff7f6e89887f1398934f064",
      Tc3CanonicalRequest(r));
  EXPECT_EQ(
      "TC3-HMAC-SHA256\n1551113065\n2019-02-25/cvm/tc3_request\n"
      "5ffe6a04c0664d6b969fab9a13bdab201d63ee709638e2749d62a09ca18d7031",
      Tc3StringToSign(r));
  EXPECT_EQ(
      "TC3-HMAC-SHA256 Credential=AKIDz8krbsJ5yKBZQpn74WFkmLPx3EXAMPLE/"
      "2019-02-25/cvm/tc3_request, SignedHeaders=content-type;host, "
      "Signature="
      "72e494ea809ad7a8c8f7a4507b9bddcbaa8e581f516e8da2f66e2c5a96525168",
      Tc3Authorization("AKIDz8krbsJ5yKBZQpn74WFkmLPx3EXAMPLE",
                       "Gu5t9xGARNpq86cd98joQYCN3EXAMPLE", r));
}

// The scope's date is the UTC date of the timestamp, also around midnight
// and across a leap day.
TEST(Tc3SignerTest, DateIsUtc) {
  static const struct {
    long long in;
    const char* want;
  } kCases[] = {
      {0, "1970-01-01"},          {1551113065, "2019-02-25"},
      {1709164799, "2024-02-28"}, {1709164800, "2024-02-29"},
      {1709251199, "2024-02-29"}, {1709251200, "2024-03-01"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.want, Tc3Date(c.in)) << c.in;
}

// Every input changes the signature: a signer that left one out would pass
// a stand-in that made the same mistake.
TEST(Tc3SignerTest, EveryPartIsSigned) {
  Tc3Request base;
  base.host = "dnspod.tencentcloudapi.com";
  base.service = "dnspod";
  base.content_type = "application/json; charset=utf-8";
  base.payload = "{}";
  base.timestamp = 1765700000;
  const std::string signature = Tc3Signature("key", base);
  Tc3Request r = base;
  r.host = "dnspod.intl.tencentcloudapi.com";
  EXPECT_NE(signature, Tc3Signature("key", r));
  r = base;
  r.service = "cvm";
  EXPECT_NE(signature, Tc3Signature("key", r));
  r = base;
  r.content_type = "application/json";
  EXPECT_NE(signature, Tc3Signature("key", r));
  r = base;
  r.payload = "{ }";
  EXPECT_NE(signature, Tc3Signature("key", r));
  r = base;
  r.timestamp += 1;
  EXPECT_NE(signature, Tc3Signature("key", r));
  EXPECT_NE(signature, Tc3Signature("kez", base));
}

}  // namespace
}  // namespace dnspod
