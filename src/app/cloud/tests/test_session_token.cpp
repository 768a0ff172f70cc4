// Getting the session token while a command changes the account: a refusal of this device
// that was answered for the state before the change leaves the account the command stored.

#include "cloud/cloud.h"
#include "cloud/scripted_cloud.h"

#include <gtest/gtest.h>

namespace session_token_cases {

TEST(CloudSessionToken, ARefusalThatCrossedTheNamingOfThisComputerKeepsTheNewAccount) {
  struct case_t {
    const char* what;
    std::optional<std::string> before; // the account held when the sign-in began
    std::optional<std::string> stored; // what a command stored while it was on its way
    bool removed;                      // this device counted as removed from its account
  };
  const std::vector<case_t> cases{
      {"named meanwhile", std::nullopt, "482193", false},
      {"switched meanwhile", "482193", "550120", false},
      {"still the same account", "482193", "482193", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud::Cloud client("https://cloud.example.org", nullptr,
                        std::make_shared<const cloud::DeviceKey>(cloud::DeviceKey::Seed{}), "Desk");
    if (c.before) {
      client.edit_account([&](cloud::AccountSnapshot& s) { s.account = cloud::AccountRef{*c.before, "Fen"}; });
    }
    client.set_transport([&](const cloud::Request& request) -> cloudtest::Answer {
      if (request.path == "/info") {
        return cloudtest::info({});
      }
      if (request.path == "/session/challenge") {
        return cloudtest::ok({{"nonce", std::string(43, 'A')}, {"expires_in", 60}});
      }
      if (request.path == "/session") {
        client.edit_account([&](cloud::AccountSnapshot& s) {
          s.account = cloud::AccountRef{*c.stored, "Fen"};
        });
        return cloudtest::refused(404, "unknown_device", "Unknown device.");
      }
      return cloudtest::refused(404, "not_found", "No such route.");
    });
    const auto token = client.session_token();
    ASSERT_TRUE(std::holds_alternative<cloud::CloudError>(token));
    EXPECT_EQ(std::get<cloud::CloudError>(token).code, "setup");
    const auto snapshot = client.account_snapshot();
    EXPECT_EQ(snapshot.account.has_value(), !c.removed);
    EXPECT_EQ(snapshot.first_run, c.removed);
    EXPECT_EQ(snapshot.removed.has_value(), c.removed);
    if (!c.removed) {
      EXPECT_EQ(snapshot.account->id, *c.stored);
    }
  }
}

} // namespace session_token_cases
