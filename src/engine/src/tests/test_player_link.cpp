// The player key against the openssl tool's certificate fingerprint.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "crypto.h"
#include "player_link.h"
#include "tests/test_crypto_tools.h"

namespace {

TEST(PlayerLink, CertSha256IsTheFingerprintOfTheDerForm) {
  test::scratch_dir_t dir;
  const auto cert = dir / "cert.pem";
  ASSERT_EQ(test::run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                      "-subj /CN=player -days 30 -keyout " +
                      (dir / "key.pem") + " -out " + cert + " 2>/dev/null")
                .status,
            0);
  const auto pem = test::read_bytes(cert);

  // "sha256 Fingerprint=AB:CD:..." in upper case with colons.
  auto cli = test::run("openssl x509 -in " + cert + " -noout -fingerprint -sha256").out;
  cli = cli.substr(cli.find('=') + 1);
  std::string expected;
  for (char c : cli) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      expected.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  ASSERT_EQ(expected.size(), 64u);
  EXPECT_EQ(player_link::cert_sha256(pem), expected);

  EXPECT_EQ(player_link::cert_sha256(""), "");
  EXPECT_EQ(player_link::cert_sha256("not a certificate"), "");
  EXPECT_EQ(player_link::cert_sha256(pem.substr(0, pem.size() / 2)), "");
}

} // namespace
