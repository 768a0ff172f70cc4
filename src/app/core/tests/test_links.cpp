// Links handed to the app: the strict form of device-pairing links.

#include "cloud/cloud.h"
#include "core/windows.h"

#include <gtest/gtest.h>

namespace {

TEST(DeepLinks, DevicePairingLinksMustBeExactlyRight) {
  const std::uint64_t now = 1'800'000'000;
  const std::string good_tail = "#pair=1&account=123456&code=654321&expires=";
  const std::string app = std::string{cloud::default_url} + "/app";
  const auto link = [&](const std::string& prefix, std::uint64_t expires) {
    return prefix + good_tail + std::to_string(expires);
  };
  struct link_case_t {
    std::string name;
    std::string link;
    bool kept;
  } cases[] = {
      {"305 s ahead", link("tallowfen://link-device", now + 305), true},
      {"306 s ahead", link("tallowfen://link-device", now + 306), false},
      {"expiring now", link("tallowfen://link-device", now), false},
      {"web app", link(app, now + 10), true},
      {"web app with slash", link(app + "/", now + 10), true},
      {"no fragment", "tallowfen://link-device", false},
      {"upper case prefix", link("tallowfen://Link-device", now + 10), false},
      {"another host", link("https://elsewhere.invalid/app", now + 10), false},
      {"fields reordered",
       "tallowfen://link-device#account=123456&pair=1&code=654321&expires=" + std::to_string(now + 10), false},
      {"a fifth part", link("tallowfen://link-device", now + 10) + "&x=1", false},
      {"percent-encoded field",
       "tallowfen://link-device#pair=1&account=12345%36&code=654321&expires=" + std::to_string(now + 10), false},
      {"five-digit account",
       "tallowfen://link-device#pair=1&account=12345&code=654321&expires=" + std::to_string(now + 10), false},
      {"seven-digit code",
       "tallowfen://link-device#pair=1&account=123456&code=6543210&expires=" + std::to_string(now + 10), false},
      {"longer than 256 bytes", link("tallowfen://link-device", now + 10) + std::string(220, '0'), false},
      {"not a device link", "tallowfen://join/abc?x=1", true},
      {"web app without pairing", app + "#friends", true},
      {"plain https link", "https://elsewhere.invalid/page", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::parked_link(c.link, now), c.kept ? c.link : core::invalid_device_link) << c.name;
  }
}

} // namespace

namespace {

TEST(DeepLinks, ParameterValuesFollowTheirEightCharacterKey) {
  EXPECT_EQ(device_link::param_value("account=123456"), "123456");
  EXPECT_EQ(device_link::param_value("expires=1800000010"), "1800000010");
  EXPECT_EQ(device_link::param_value("account="), "");
  EXPECT_EQ(device_link::param_value("short"), ""); // never read past the end
}

} // namespace
