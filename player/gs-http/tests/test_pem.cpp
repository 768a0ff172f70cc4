#include <gtest/gtest.h>

#include "certs.h"
#include "child_process.h"
#include "gs_http/client.h"
#include "gs_http/pem.h"

using namespace gs_http;

namespace {

std::string parse_message_of(const std::string& pem) {
  auto r = pem_to_der(pem);
  if (r) {
    return "converted";
  }
  EXPECT_TRUE(r.error().as_message()) << r.error();
  return r.error().text();
}

} // namespace

TEST(PemToDer, EqualsOpensslDerByteForByte) {
  test::temp_dir_t dir;
  for (bool rsa : {false, true}) {
    const auto files = test::make_certificate(dir.path(), rsa ? "rsa" : "ec", rsa);
    auto der = pem_to_der(files.cert_pem());
    ASSERT_TRUE(der) << der.error();
    EXPECT_EQ(*der, files.der());
    // Text around the block does not matter.
    der = pem_to_der("subject=CN = x\n" + files.cert_pem() + "\ntrailing words\n");
    ASSERT_TRUE(der) << der.error();
    EXPECT_EQ(*der, files.der());
  }
}

TEST(PemToDer, NonCanonicalEncodingsAreRefused) {
  test::temp_dir_t dir;
  const auto der = test::make_certificate(dir.path(), "rsa", true).der();
  ASSERT_GT(der.size(), 300u);
  ASSERT_EQ(der[0], 0x30);
  ASSERT_EQ(der[1], 0x82); // two length bytes for the certificate
  ASSERT_EQ(der[4], 0x30);
  ASSERT_EQ(der[5], 0x82); // and for its to-be-signed part

  // The outer length with a needless leading zero byte.
  std::vector<std::uint8_t> outer{0x30, 0x83, 0x00};
  outer.insert(outer.end(), der.begin() + 2, der.end());
  EXPECT_EQ(parse_message_of(test::pem_of(outer)), "The certificate is not DER encoded");

  // The same inside the to-be-signed part, which the reader would otherwise keep as written.
  const std::size_t content = (std::size_t{der[2]} << 8 | der[3]) + 1;
  std::vector<std::uint8_t> inner{0x30, 0x82, static_cast<std::uint8_t>(content >> 8),
                                  static_cast<std::uint8_t>(content & 0xFF), 0x30, 0x83, 0x00};
  inner.insert(inner.end(), der.begin() + 6, der.end());
  EXPECT_EQ(parse_message_of(test::pem_of(inner)), "The certificate is not DER encoded");

  // Bytes after the certificate inside the block.
  auto trailing = der;
  trailing.push_back(0);
  EXPECT_EQ(parse_message_of(test::pem_of(trailing)), "The certificate is not DER encoded");
}

TEST(PemToDer, OtherBlocksAndTextFailToParse) {
  test::temp_dir_t dir;
  const auto files = test::make_certificate(dir.path(), "ec");
  const std::string prefix = "Unable to parse the certificate: ";
  auto message = parse_message_of(files.key_pem());
  EXPECT_TRUE(message.starts_with(prefix)) << message;
  EXPECT_NE(message.find("PRIVATE KEY"), std::string::npos) << message;

  const auto request = test::run_command("openssl req -new -key '" + files.key.string() +
                                         "' -subj /CN=x 2>/dev/null");
  message = parse_message_of(request);
  EXPECT_TRUE(message.starts_with(prefix)) << message;

  for (const std::string text : {"", "no PEM here", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n"}) {
    message = parse_message_of(text);
    EXPECT_TRUE(message.starts_with(prefix)) << message;
    EXPECT_GT(message.size(), prefix.size()) << message;
  }
  // Base64 that decodes, but not to a certificate.
  message = parse_message_of(test::pem_of({0x30, 0x03, 0x02, 0x01, 0x05}));
  EXPECT_TRUE(message.starts_with(prefix)) << message;

  // The client is not made, and the error is the conversion's own.
  auto client = HttpClient::create(files.identity(), HostAddress{"127.0.0.1", 1, 2},
                                   std::string_view{"no PEM here"});
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().text().starts_with(prefix));
}
