// The player key against the openssl tool's certificate fingerprint, and the view that
// follows the host pointer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include "core/crypto.h"
#include "guest/player_link.h"
#include "core/tests/test_crypto_tools.h"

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

TEST(PlayerLink, FollowCursorKeepsThePointInsideTheView) {
  using rect = platf::norm_rect_t;
  const rect quarter{0.25, 0.25, 0.5, 0.5};
  struct case_t {
    const char* name;
    rect view;
    double x, y;
    std::optional<rect> moved;
  };
  const case_t cases[] = {
      {"well inside", quarter, 0.5, 0.5, std::nullopt},
      {"right of the margin", quarter, 0.9, 0.5, rect{0.425, 0.25, 0.5, 0.5}},
      {"above and left", quarter, 0.1, 0.2, rect{0.075, 0.175, 0.5, 0.5}},
      {"corner: kept in the frame", quarter, 1.0, 1.0, rect{0.5, 0.5, 0.5, 0.5}},
      {"at the edge already", rect{0.0, 0.0, 0.5, 0.5}, 0.0, 0.0, std::nullopt},
      {"whole frame", rect{}, 0.01, 0.99, std::nullopt},
      {"outside the frame", quarter, 1.5, 0.5, std::nullopt},
      {"negative", quarter, 0.5, -0.1, std::nullopt},
      {"not finite", quarter, std::nan(""), 0.5, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto moved = player_link::follow_cursor(c.view, c.x, c.y, 0.05);
    ASSERT_EQ(moved.has_value(), c.moved.has_value());
    if (moved) {
      EXPECT_NEAR(moved->x, c.moved->x, 1e-9);
      EXPECT_NEAR(moved->y, c.moved->y, 1e-9);
      EXPECT_EQ(moved->width, c.view.width);
      EXPECT_EQ(moved->height, c.view.height);
    }
  }
}

} // namespace
