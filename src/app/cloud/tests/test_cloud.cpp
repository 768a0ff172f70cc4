// The signed-out cloud client: which address it talks to, and requests that fail as offline
// without sending anything.

#include "cloud/cloud.h"
#include "cloud/scripted_cloud.h"

#include <nlohmann/json.hpp>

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
  // The key signs: 64 bytes as unpadded base64url.
  EXPECT_EQ(client.device_key()->sign("challenge").size(), 86u);
}

TEST(CloudReplies, StatusAndErrorBodies) {
  struct reply_case_t {
    cloud::Reply reply;
    std::string body_or_code;
    std::string message;
  } cases[] = {
      {{200, R"({"a":1})"}, R"({"a":1})", ""},
      {{204, ""}, "null", ""},
      {{200, "not json"}, "offline", "Can't reach Kestrove Cloud \u00b7 check your internet"},
      {{403, R"({"error":"forbidden","message":"Not yours."})"}, "forbidden", "Not yours."},
      {{502, R"({"error":"bad"})"}, "http", "Kestrove Cloud answered HTTP 502."},
      {{500, "<html>"}, "http", "Kestrove Cloud answered HTTP 500."},
  };
  for (const auto& c : cases) {
    const auto read = cloud::read_reply(c.reply);
    if (const auto* error = std::get_if<cloud::CloudError>(&read)) {
      EXPECT_EQ(error->code, c.body_or_code) << c.reply.body;
      EXPECT_EQ(error->message, c.message) << c.reply.body;
    } else {
      EXPECT_EQ(std::get<std::string>(read), c.body_or_code) << c.reply.body;
      EXPECT_TRUE(c.message.empty());
    }
  }
}

TEST(CloudClient, ScriptedFeaturesListsAndSessions) {
  cloud::DeviceKey::Seed seed{};
  seed.fill(7);
  cloud::Cloud client("https://cloud.example.org", nullptr,
                      std::make_shared<const cloud::DeviceKey>(seed), "Desk");
  cloudtest::ScriptedCloud script;
  script.install(client);

  // Unknown features allow everything; a failed read leaves them unknown and is asked again.
  script.script("GET /info", cloudtest::refused(503, "busy", "Busy."));
  script.script("GET /info", cloudtest::info({"recovery_codes"}));
  client.fetch_info();
  EXPECT_TRUE(client.has_feature("device_switch"));
  EXPECT_FALSE(client.confirms_device_links());
  client.fetch_info();
  client.fetch_info();
  EXPECT_FALSE(client.has_feature("device_switch"));
  EXPECT_TRUE(client.has_feature("recovery_codes"));
  EXPECT_EQ(script.calls_to("GET /info").size(), 2U);
  EXPECT_FALSE(script.calls_to("GET /info")[0].session);

  // A sign-in that waits for approval keeps the device signed out.
  script.script("POST /session",
                cloud::Reply{202, nlohmann::json{{"link_request", {{"id", "0123456789abcdef"},
                                                                  {"expires_at", 1900000000}}}}
                                      .dump()});
  const cloud::Cloud::SignInMode link{cloud::Cloud::SignInMode::Kind::link, "#482193", "123456", true, {}};
  const auto waiting = client.sign_in(link);
  ASSERT_TRUE(std::holds_alternative<cloud::LinkRequestStarted>(waiting));
  EXPECT_EQ(std::get<cloud::LinkRequestStarted>(waiting).public_key, client.public_key_text());
  EXPECT_EQ(client.public_key_text().size(), 43U);
  EXPECT_EQ(script.calls().back().body["link"],
            (nlohmann::json{{"account", "#482193"}, {"code", "123456"}, {"confirm", true}}));
  EXPECT_FALSE(client.signed_in());
  EXPECT_FALSE(std::holds_alternative<cloud::SessionResponse>(client.sign_in_direct(link)));

  // A session answer signs in; the lists are read into the snapshot.
  script.clear();
  script.script("POST /session", cloudtest::ok({{"token", "t-1"}, {"expires_in", 3600},
                                                {"account", {{"id", "482193"}, {"name", "Fen"}, {"created_at", 5}}}}));
  const auto session = client.sign_in_direct({});
  ASSERT_TRUE(std::holds_alternative<cloud::SessionResponse>(session));
  EXPECT_TRUE(client.signed_in());
  EXPECT_TRUE(client.has_session());
  script.script("GET /friends", cloudtest::ok({{"friends", {{{"id", "111111"}, {"name", "Rook"}, {"online", true}, {"since", 7},
      {"permissions", {{"gamepad", true}, {"keyboard_as_controller", true}, {"skip_approval", true}}}}}},
      {"incoming", nlohmann::json::array()}, {"outgoing", nlohmann::json::array()}}));
  script.script("GET /devices", cloudtest::ok({{"devices", {{{"public_key", "k-1"}}}}}));
  script.script("GET /computers", cloudtest::refused(500, "boom", "Boom."));
  EXPECT_FALSE(client.friends());
  EXPECT_FALSE(client.devices());
  EXPECT_EQ(client.computers()->message, "Boom.");
  const auto snapshot = client.account_snapshot();
  ASSERT_TRUE(snapshot.friends);
  ASSERT_EQ(snapshot.friends->friends.size(), 1U);
  EXPECT_TRUE(snapshot.friends->friends[0].grants().keyboard_as_controller);
  EXPECT_TRUE(snapshot.friends->friends[0].grants().skip_approval);
  EXPECT_FALSE(snapshot.friends->friends[0].grants().mouse);
  EXPECT_EQ(snapshot.devices_json, R"([{"public_key":"k-1"}])");
  EXPECT_FALSE(snapshot.computers);

  // A list that comes back after this device moved to another account is not that account's.
  script.script("GET /devices", cloudtest::ok({{"devices", {{{"public_key", "k-old"}}}}}));
  script.before_answer([&](const cloud::Request& request) {
    if (request.path == "/devices") {
      client.edit_account([](cloud::AccountSnapshot& account) {
        account.account = cloud::AccountRef{"739104", "Wren"};
        account.devices_json = "[]";
      });
    }
  });
  EXPECT_FALSE(client.devices());
  script.before_answer(nullptr);
  EXPECT_EQ(client.account_snapshot().devices_json, "[]");

  // Forgetting drops the session and the account, counts a change and may mark first run.
  client.forget_session(true);
  EXPECT_FALSE(client.signed_in());
  EXPECT_FALSE(client.has_session());
  EXPECT_TRUE(client.account_snapshot().first_run);
  EXPECT_EQ(client.account_snapshot().changes, 1U);
  EXPECT_FALSE(client.account_snapshot().friends);
}

TEST(CloudClient, SessionChangeIsRememberedUntilSomeoneWaits) {
  cloud::Cloud client("https://cloud.example.org", nullptr, nullptr, "Desk");
  EXPECT_FALSE(client.wait_session_change(std::chrono::milliseconds{1}));
  client.notify_session_change();
  EXPECT_TRUE(client.wait_session_change(std::chrono::milliseconds{1}));
  EXPECT_FALSE(client.wait_session_change(std::chrono::milliseconds{1}));
}

TEST(CloudRecords, RecoveryAnswerMembers) {
  const auto session = cloud::read_session(R"({"token":"t","expires_in":60,
    "account":{"id":"482193","name":"Fen","created_at":1},"recovery_codes_left":7,
    "removed_devices":[{"public_key":"k","name":" "}],
    "recent_friends":[{"id":"1","name":"R","since":5,"permissions":{"mouse":true,"point":true,"draw":true},"permissions_changed_at":9}],
    "recent_computers":[["c","Den",3]],
    "approval_reset":[{"id":"a","name":"A"}],
    "cancelled_invites":[{"id":"v","to":{"id":"2","name":"W"},"computer":{"id":"c","name":"Den"}}],
    "later":{"skipped":true}})");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->recovery_codes_left, 7);
  EXPECT_EQ(session->removed_devices[0].key, "k");
  EXPECT_EQ(session->removed_devices[0].name, " ");
  EXPECT_TRUE(session->recent_friends[0].permissions.mouse);
  EXPECT_TRUE(session->recent_friends[0].permissions.point_draw);
  EXPECT_EQ(session->recent_friends[0].permissions_changed_at, 9);
  EXPECT_EQ(session->recent_computers[0].enrolled_at, 3);
  EXPECT_EQ(session->cancelled_invites[0].to.name, "W");
  EXPECT_EQ(session->cancelled_invites[0].place, "Den");
  EXPECT_EQ(session->account.created_at, 1u);
}

TEST(CloudRecords, SessionRepliesThatDoNotRead) {
  const std::string account = R"("account":{"id":"482193","name":"Fen","created_at":1})";
  struct session_case_t {
    const char* name;
    std::string text;
    bool reads;
  } cases[] = {
      {"the least", "{\"expires_in\":60," + account + "}", true},
      {"by position", R"({"expires_in":60,"account":["482193","Fen",1]})", true},
      {"the whole reply by position", R"(["t",60,["482193","Fen",1]])", true},
      {"null codes", "{\"expires_in\":60,\"recovery_codes\":null," + account + "}", true},
      {"no expires_in", "{" + account + "}", false},
      {"negative expires_in", "{\"expires_in\":-1," + account + "}", false},
      {"no created_at", R"({"expires_in":60,"account":{"id":"482193","name":"Fen"}})", false},
      {"a member twice", "{\"expires_in\":60,\"expires_in\":61," + account + "}", false},
      {"twice deeper", R"({"expires_in":60,"account":{"id":"1","id":"2","name":"Fen","created_at":1}})", false},
      {"a code not a text", "{\"expires_in\":60,\"recovery_codes\":[\"a\",1]," + account + "}", false},
      {"a token not a text", "{\"token\":5,\"expires_in\":60," + account + "}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cloud::read_session(c.text).has_value(), c.reads) << c.name;
  }
  EXPECT_FALSE(cloud::read_challenge(R"({"nonce":"n","nonce":"m","expires_in":60})"));
  EXPECT_EQ(cloud::read_challenge(R"(["n",60])")->nonce, "n");
  EXPECT_FALSE(cloud::read_features(R"({"version":1,"cloud_key":"k","public_url":"u","features":["a",2]})"));
  EXPECT_EQ(cloud::read_features(R"({"version":1,"cloud_key":"k","public_url":"u"})")->size(), 0u);
}

} // namespace
