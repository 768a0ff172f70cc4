// The signed-out cloud client: which address it talks to, the name rule, and requests that
// fail as offline without sending anything.

#include "cloud/cloud.h"

#include <gtest/gtest.h>

namespace {

TEST(CloudAddress, OnlyHttpsOrLoopbackHttpIsTaken) {
  struct url_case_t {
    const char* configured;
    bool taken;
  } cases[] = {
      {"https://cloud.example.org", true},
      {"https://cloud.example.org:8443/base", true},
      {"http://LOCALHOST:8080", true},
      {"http://127.5.6.7", true},
      {"http://[::1]:9000", true},
      {"http://10.0.0.1", false},
      {"http://localhost.example.org", false},
      {"ftp://cloud.example.org", false},
      {"cloud.example.org", false},
      {"", false},
      {"https://bad\xff.example.org", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cloud::choose_base_url(std::string{c.configured}),
              c.taken ? std::string{c.configured} : std::string{cloud::default_url})
        << c.configured;
  }
  EXPECT_EQ(cloud::choose_base_url(std::nullopt), cloud::default_url);
}

TEST(CloudNames, TrimmedOneToThirtyTwoCharactersWithoutControls) {
  struct name_case_t {
    std::string text;
    std::optional<std::string> clean;
  } cases[] = {
      {"  Robin  ", "Robin"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {std::string(32, 'a'), std::string(32, 'a')},
      {std::string(33, 'a'), std::nullopt},
      {"\u00e9t\u00e9 \u2019s", "\u00e9t\u00e9 \u2019s"}, // characters, not bytes, are counted
      {"tab\tinside", std::nullopt},
      {"be\u0085ll", std::nullopt},
      {"bad \xff", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cloud::clean_name(c.text), c.clean) << c.text;
  }
}

TEST(CloudClient, SignedOutRequestsFailAsOffline) {
  cloud::DeviceKey::Seed seed{};
  seed.fill(7);
  const cloud::Cloud client("https://cloud.example.org:8443", nullptr,
                            std::make_shared<const cloud::DeviceKey>(seed), "Desk");
  EXPECT_FALSE(client.signed_in());
  EXPECT_EQ(client.api_url("/devices"), "https://cloud.example.org:8443/api/v1/devices");
  EXPECT_EQ(client.audience_host(), "cloud.example.org:8443");
  const auto answer = client.send("GET", "/devices", std::nullopt);
  ASSERT_TRUE(std::holds_alternative<cloud::CloudError>(answer));
  EXPECT_EQ(std::get<cloud::CloudError>(answer).code, "offline");
  // The key signs: 64 bytes.
  EXPECT_EQ(client.device_key()->sign("challenge").size(), 64u);
}

} // namespace
