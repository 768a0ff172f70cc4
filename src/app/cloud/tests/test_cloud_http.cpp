// The client over real HTTP against the suite's fake cloud, which checks every signature over
// bytes it builds itself: creating an account and signing in, bearer requests, a token the
// cloud forgot, a device it removed, and a proof of every sensitive action.

#include "cloud/cloud.h"
#include "created_account.h"
#include "tls/tls.h"

#include <cloud_service.h>

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

class CloudOverHttp : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_fake.ok()) << m_fake.output();
    cloud::DeviceKey::Seed seed{};
    ASSERT_EQ(RAND_bytes(seed.data(), static_cast<int>(seed.size())), 1);
    m_cloud = std::make_unique<cloud::Cloud>(
        m_fake.url(), tls::system_client(std::chrono::seconds{8}, std::chrono::seconds{20}),
        std::make_shared<const cloud::DeviceKey>(seed), "Desk");
  }
  // Creates this device's account under "Fen"; its id.
  std::string create_account() { return cloud_test::create_account(*m_cloud); }
  std::size_t good_session_signatures() const {
    std::size_t count = 0;
    const auto world = m_fake.world();
    for (const auto& signature : world["session_signatures"]) {
      count += signature["ok"].get<bool>() ? 1 : 0;
    }
    return count;
  }

  test::fake_cloud_service_t m_fake;
  std::unique_ptr<cloud::Cloud> m_cloud;
};

TEST_F(CloudOverHttp, ANewDeviceCreatesItsAccountAndUsesItsToken) {
  const auto unknown = m_cloud->sign_in_direct({});
  ASSERT_TRUE(std::holds_alternative<cloud::CloudError>(unknown));
  EXPECT_EQ(std::get<cloud::CloudError>(unknown).code, "unknown_device");
  EXPECT_FALSE(m_cloud->has_session());

  cloud::Cloud::SignInMode create;
  create.kind = cloud::Cloud::SignInMode::Kind::create;
  create.name = "Fen";
  const auto created = m_cloud->sign_in_direct(create);
  ASSERT_TRUE(std::holds_alternative<cloud::SessionResponse>(created));
  const auto& session = std::get<cloud::SessionResponse>(created);
  EXPECT_FALSE(session.token.empty());
  EXPECT_EQ(session.expires_in, 3600u);
  EXPECT_EQ(session.account.name, "Fen");
  EXPECT_GT(session.account.created_at, 0u);
  ASSERT_TRUE(session.recovery_codes);
  EXPECT_EQ(session.recovery_codes->size(), 10u);
  EXPECT_EQ(m_cloud->account_snapshot().account->id, session.account.id);
  EXPECT_TRUE(m_cloud->features());

  // The fake checked both signatures, the one it did not know and the one it created from.
  const auto world = m_fake.world();
  EXPECT_EQ(world["session_signatures"],
            json::parse(R"([{"ok":true,"type":"ed25519"},{"ok":true,"type":"ed25519"}])"));
  ASSERT_EQ(world["accounts"].size(), 1u);
  EXPECT_EQ(world["accounts"][0]["devices"], json::array({m_cloud->public_key_text()}));

  // Requests carry the token: the cloud lists this device as the current one.
  const auto devices = m_cloud->send("GET", "/devices", std::nullopt);
  ASSERT_TRUE(std::holds_alternative<std::string>(devices));
  const auto listed = json::parse(std::get<std::string>(devices))["devices"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["public_key"], m_cloud->public_key_text());
  EXPECT_EQ(listed[0]["current"], true);
  EXPECT_EQ(listed[0]["name"], "Desk");
  EXPECT_EQ(good_session_signatures(), 2u); // the token was reused

  // Renaming goes to the account and back into the snapshot.
  ASSERT_TRUE(std::holds_alternative<std::string>(m_cloud->set_name("Robin")));
  EXPECT_EQ(m_fake.world()["accounts"][0]["name"], "Robin");
}

TEST_F(CloudOverHttp, AForgottenTokenSignsInAgainOnce) {
  create_account();
  m_fake.end_sessions();
  ASSERT_TRUE(std::holds_alternative<std::string>(m_cloud->send("GET", "/devices", std::nullopt)));
  EXPECT_EQ(good_session_signatures(), 2u);
  // The same for a proof: a new sign-in, a new challenge, and the proof checks out.
  m_fake.end_sessions();
  ASSERT_TRUE(std::holds_alternative<std::string>(
      m_cloud->prove("POST", "/sessions/revoke-others", "{}", "revoke-sessions")));
  EXPECT_EQ(good_session_signatures(), 3u);
  EXPECT_EQ(m_fake.world()["proofs"], json::parse(R"([{"action":"revoke-sessions","ok":true}])"));
}

TEST_F(CloudOverHttp, AShortSessionIsNotReused) {
  m_fake.set_session_lifetime(100);
  create_account();
  ASSERT_TRUE(std::holds_alternative<std::string>(m_cloud->send("GET", "/devices", std::nullopt)));
  ASSERT_TRUE(std::holds_alternative<std::string>(m_cloud->send("GET", "/devices", std::nullopt)));
  EXPECT_EQ(good_session_signatures(), 3u);
}

TEST_F(CloudOverHttp, ARemovedDeviceGoesBackToFirstRun) {
  const auto id = create_account();
  m_cloud->forget_session(false);
  m_cloud->edit_account([&](cloud::AccountSnapshot& snapshot) {
    snapshot.account = cloud::AccountRef{id, "Fen"};
  });
  m_fake.remove_device(m_cloud->public_key_text(), "removed by Wren", 1700000999);
  const auto answer = m_cloud->send("GET", "/devices", std::nullopt);
  ASSERT_TRUE(std::holds_alternative<cloud::CloudError>(answer));
  EXPECT_EQ(std::get<cloud::CloudError>(answer).code, "setup");
  EXPECT_EQ(std::get<cloud::CloudError>(answer).message, "Choose a name first.");
  const auto snapshot = m_cloud->account_snapshot();
  EXPECT_FALSE(snapshot.account);
  EXPECT_TRUE(snapshot.first_run);
  ASSERT_TRUE(snapshot.removed);
  EXPECT_EQ(snapshot.removed->reason, "removed by Wren");
  EXPECT_EQ(snapshot.removed->account_id, id);
  EXPECT_EQ(snapshot.removed->at, 1700000999);
}

TEST_F(CloudOverHttp, EveryProvenActionChecksOutAtTheCloud) {
  const auto id = create_account();
  struct proof_case_t {
    std::string method;
    std::string path;
    json body;
    std::string action;
  } cases[] = {
      {"DELETE", "/devices/other-key", json::object(), "remove-device"},
      {"POST", "/me/recovery-codes", json::object(), "recovery-codes"},
      {"POST", "/sessions/revoke-others", json::object(), "revoke-sessions"},
      {"POST", "/computers/enroll-code", json::object(), "enroll-computer"},
      {"POST", "/devices/link-code", {{"require_confirm", false}}, "link-device"},
      {"POST", "/devices/link-requests/lr-7/approve", json::object(), "approve-device:lr-7"},
      {"POST",
       "/devices/switch",
       {{"previous_account", "#" + id}, {"account", "#" + id}, {"code", "1"}},
       "switch-device:" + id + ":" + id},
      {"PUT", "/friends/111111/permissions", {{"gamepad", true}}, "friend-permissions"},
      {"POST", "/me/delete", {{"confirm", id}}, "delete-account"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    m_cloud->prove(c.method, c.path, c.body.dump(), c.action);
    const auto world = m_fake.world();
    EXPECT_EQ(world["proofs"].back(), (json{{"action", c.action}, {"ok", true}}));
    // The body went as given, with the proof beside it and nothing else.
    const auto& call = world["calls"].back();
    EXPECT_EQ(call["path"], c.path);
    auto sent = call["body"];
    ASSERT_TRUE(sent.contains("proof"));
    EXPECT_EQ(sent["proof"].size(), 2u);
    sent.erase("proof");
    EXPECT_EQ(sent, c.body);
  }
}

// Two accounts befriend each other through the fake, which writes the lists as the cloud
// does: each read is the strict typed one the app caches.
TEST_F(CloudOverHttp, FriendsAndInvitesReadAsTheCloudWritesThem) {
  const auto fen = create_account();
  cloud::DeviceKey::Seed seed{};
  ASSERT_EQ(RAND_bytes(seed.data(), static_cast<int>(seed.size())), 1);
  cloud::Cloud other{m_fake.url(),
                     tls::system_client(std::chrono::seconds{8}, std::chrono::seconds{20}),
                     std::make_shared<const cloud::DeviceKey>(seed), "Loft"};
  cloud::Cloud::SignInMode create;
  create.kind = cloud::Cloud::SignInMode::Kind::create;
  create.name = "Wren";
  const auto created = other.sign_in_direct(create);
  ASSERT_TRUE(std::holds_alternative<cloud::SessionResponse>(created));
  const auto wren = std::get<cloud::SessionResponse>(created).account.id;

  ASSERT_TRUE(std::holds_alternative<std::string>(
      m_cloud->send("POST", "/friends/requests", json{{"to", wren}}.dump())));
  ASSERT_EQ(other.friends(), std::nullopt);
  const auto asked = other.account_snapshot().friends;
  ASSERT_TRUE(asked);
  ASSERT_EQ(asked->incoming.size(), 1u);
  EXPECT_EQ(asked->incoming[0].from, (cloud::AccountRef{fen, "Fen"}));
  ASSERT_EQ(m_cloud->friends(), std::nullopt);
  ASSERT_EQ(m_cloud->account_snapshot().friends->outgoing.size(), 1u);
  EXPECT_EQ(m_cloud->account_snapshot().friends->outgoing[0].to.id, wren);

  ASSERT_TRUE(std::holds_alternative<std::string>(other.send(
      "POST", "/friends/requests/" + cloud::path_segment(asked->incoming[0].id) + "/accept",
      "{}")));
  ASSERT_EQ(m_cloud->friends(), std::nullopt);
  auto lists = *m_cloud->account_snapshot().friends;
  ASSERT_EQ(lists.friends.size(), 1u);
  EXPECT_EQ(lists.friends[0].id, wren);
  EXPECT_TRUE(lists.incoming.empty());
  EXPECT_TRUE(lists.outgoing.empty());
  EXPECT_EQ(lists.friends[0].grants(), cloud::FriendPermissions{});

  // A raised grant goes with a proof the fake checks, and comes back in the list.
  ASSERT_TRUE(std::holds_alternative<std::string>(
      m_cloud->prove("PUT", "/friends/" + wren + "/permissions",
                     json{{"gamepad", true}, {"point_draw", true}}.dump(), "friend-permissions")));
  EXPECT_EQ(m_fake.world()["proofs"].back(),
            (json{{"action", "friend-permissions"}, {"ok", true}}));
  ASSERT_EQ(m_cloud->friends(), std::nullopt);
  lists = *m_cloud->account_snapshot().friends;
  EXPECT_TRUE(lists.friends.at(0).grants().gamepad);
  EXPECT_TRUE(lists.friends.at(0).grants().point_draw);

  m_fake.add_invite(fen, {{"id", "iv-1"},
                          {"room", {{"id", "r-1"}, {"name", "Lobby"}}},
                          {"from", {{"id", wren}, {"name", "Wren"}}}});
  ASSERT_EQ(m_cloud->invites(), std::nullopt);
  const auto invites = m_cloud->account_snapshot().invites;
  ASSERT_EQ(invites.size(), 1u);
  EXPECT_EQ(invites[0].kind(), cloud::InviteKind::room);
  EXPECT_EQ(invites[0].title(), "Lobby");
  EXPECT_EQ(invites[0].room->backend, "browser");
  EXPECT_EQ(invites[0].from.id, wren);
}

TEST_F(CloudOverHttp, AProofForAnotherActionIsRefused) {
  create_account();
  const auto answer = m_cloud->prove("POST", "/me/recovery-codes", "{}", "revoke-sessions");
  ASSERT_TRUE(std::holds_alternative<cloud::CloudError>(answer));
  EXPECT_EQ(std::get<cloud::CloudError>(answer).code, "bad_proof");
  EXPECT_EQ(m_fake.world()["proofs"], json::parse(R"([{"action":"recovery-codes","ok":false}])"));
}

} // namespace
