// The cloud's side of claiming this computer for this device, and the account in the shell
// state's identity, against a scripted cloud: which device still wants its claim, the nonce,
// what the claim posts and what follows it.

#include "cloud_app_fixture.h"
#include "shell/device_claim.h"
#include "shell/push.h"

namespace device_claim_cases {

using nlohmann::json;
using shelltest::CloudApp;

class DeviceClaim : public CloudApp {
protected:
  void devices(const json& list) {
    m_cloud->edit_account([&](cloud::AccountSnapshot& account) { account.devices_json = list.dump(); });
  }
  void features(const std::vector<std::string>& names) {
    m_scripted.script("GET /info", cloudtest::info(names));
    m_cloud->fetch_info();
  }
};

TEST_F(DeviceClaim, OnlyTheCurrentDeviceWithoutAComputer) {
  const json current{{"public_key", "pk-1"}, {"current", true}};
  devices({current});
  // The features are not known yet: no claim.
  EXPECT_EQ(shell::unclaimed_device_key(*m_cloud), std::nullopt);
  features({"device_computer"});
  const std::vector<std::pair<json, std::optional<std::string>>> cases{
      {json::array({current}), "pk-1"},
      {json::array({{{"public_key", "pk-0"}}, current}), "pk-1"},
      {json::array({{{"public_key", "pk-1"}, {"current", true}, {"computer_id", nullptr}}}), "pk-1"},
      {json::array({{{"public_key", "pk-1"}, {"current", true}, {"computer_id", "c-1"}}}), std::nullopt},
      {json::array({{{"public_key", "pk-1"}, {"current", "true"}}}), std::nullopt},
      {json::array({{{"public_key", 5}, {"current", true}}}), std::nullopt},
      {json::array({{{"public_key", "pk-0"}, {"current", false}}}), std::nullopt},
      {json::array(), std::nullopt},
  };
  for (const auto& [list, key] : cases) {
    devices(list);
    EXPECT_EQ(shell::unclaimed_device_key(*m_cloud), key) << list.dump();
  }
}

TEST_F(DeviceClaim, NotOfferedByTheCloud) {
  features({"device_switch"});
  devices({{{"public_key", "pk-1"}, {"current", true}}});
  EXPECT_EQ(shell::unclaimed_device_key(*m_cloud), std::nullopt);
}

TEST_F(DeviceClaim, TheNonceOfAFreshChallenge) {
  const auto nonce = shell::claim_nonce(*m_cloud);
  ASSERT_TRUE(nonce);
  EXPECT_EQ(m_scripted.challenges(), std::vector<std::string>{*nonce});
  for (const auto& answer : {cloudtest::ok({{"nonce", 7}}), cloudtest::refused(503, "busy", "Busy.")}) {
    m_scripted.clear();
    m_scripted.script("POST /session/challenge", answer);
    EXPECT_EQ(shell::claim_nonce(*m_cloud), std::nullopt);
  }
}

TEST_F(DeviceClaim, TheClaimPostsThenReadsTheDevicesEitherWay) {
  const json claimed{{"devices", {{{"public_key", "pk-1"}, {"current", true}, {"computer_id", "c-1"}}}}};
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused);
    m_scripted.clear();
    devices(json::array());
    m_scripted.script("POST /devices/computer",
                      refused ? cloudtest::refused(409, "taken", "That computer has another owner.")
                              : cloudtest::Answer{cloud::Reply{204, ""}});
    m_scripted.script("GET /devices", cloudtest::ok(claimed));
    take_log();
    shell::claim_computer(m_app, "c-1", "n-1", "sig-1");
    EXPECT_EQ(m_scripted.keys(), (std::vector<std::string>{"POST /devices/computer", "GET /devices"}));
    EXPECT_EQ(m_scripted.calls()[0].body, (json{{"computer", "c-1"}, {"nonce", "n-1"}, {"signature", "sig-1"}}));
    EXPECT_EQ(json::parse(m_cloud->account_snapshot().devices_json), claimed["devices"]);
    const auto log = take_log();
    EXPECT_EQ(log.find("cloud: device_computer claim refused: That computer has another owner.") != std::string::npos,
              refused)
        << log;
  }
}

TEST_F(DeviceClaim, TheIdentityNamesTheSignedInAccount) {
  auto identity = shell::build_state(m_app)["identity"];
  EXPECT_EQ(identity["setup_done"], true);
  EXPECT_EQ(identity["name"], "Fen");
  EXPECT_EQ(identity["id"], "482193");
  EXPECT_EQ(identity["signed_out"], nullptr);
  const auto changes = identity["account_rev"].get<std::uint64_t>();
  // The cloud no longer knows this device: first run, with the notice and one more change.
  m_cloud->device_removed("removed", 1700000000);
  identity = shell::build_state(m_app)["identity"];
  EXPECT_EQ(identity["setup_done"], false);
  EXPECT_EQ(identity["name"], nullptr);
  EXPECT_EQ(identity["id"], nullptr);
  EXPECT_EQ(identity["signed_out"], (json{{"reason", "removed"}, {"at", 1700000000}, {"account", "482193"}}));
  EXPECT_EQ(identity["account_rev"], changes + 1);
}

} // namespace device_claim_cases
