// The client against a scripted cloud: authorized requests with their one repeat, sign-in in
// its modes with the token's reuse, a device the cloud no longer knows, and proofs.

#include "cloud/cloud.h"
#include "cloud/scripted_cloud.h"
#include "logging/logging.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using nlohmann::json;
using cloudtest::ok;
using cloudtest::refused;
using Kind = cloud::Cloud::SignInMode::Kind;

json session_reply(const std::string& token, std::uint64_t expires_in = 3600) {
  return {{"token", token}, {"expires_in", expires_in},
          {"account", {{"id", "482193"}, {"name", "Fen"}, {"created_at", 1700000000}}}};
}

class CloudScripted : public ::testing::Test {
protected:
  void SetUp() override {
    m_log = std::filesystem::temp_directory_path() /
            ("cloud-sign-in-" + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(m_log);
    logging::Settings settings;
    settings.to_stdout = false;
    settings.file_path = m_log.string();
    ASSERT_EQ(logging::configure(settings), "");
    cloud::DeviceKey::Seed seed{};
    seed.fill(9);
    m_cloud = std::make_unique<cloud::Cloud>("https://cloud.example.org", nullptr,
                                             std::make_shared<const cloud::DeviceKey>(seed), "Desk");
    m_scripted.install(*m_cloud);
    m_scripted.script("GET /info", cloudtest::info({}));
  }
  void TearDown() override {
    logging::reset();
    std::filesystem::remove(m_log);
  }
  // Starts from no token, as a fresh process does.
  void signed_out() { m_cloud->forget_session(false); }
  std::string log_text() const {
    std::ifstream in(m_log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  cloud::CloudError error_of(const std::variant<std::string, cloud::CloudError>& answer) const {
    EXPECT_TRUE(std::holds_alternative<cloud::CloudError>(answer));
    return std::holds_alternative<cloud::CloudError>(answer) ? std::get<cloud::CloudError>(answer)
                                                              : cloud::CloudError{};
  }

  std::filesystem::path m_log;
  std::unique_ptr<cloud::Cloud> m_cloud;
  cloudtest::ScriptedCloud m_scripted;
};

TEST_F(CloudScripted, RepliesBecomeValuesOrErrors) {
  const std::string offline = "Can't reach Kestrove Cloud \u00b7 check your internet";
  struct reply_case_t {
    const char* name;
    cloud::Reply reply;
    std::optional<std::string> value; // else the error below
    std::string code;
    std::string message;
    std::string body;
  } cases[] = {
      {"204", {204, ""}, "null", "", "", ""},
      {"any JSON", {200, "[1,\"a\"]"}, "[1,\"a\"]", "", "", ""},
      {"empty 200", {200, ""}, std::nullopt, "offline", offline, "null"},
      {"HTML 503", {503, "<html><body>busy</body></html>"}, std::nullopt, "http",
       "Kestrove Cloud answered HTTP 503.", "null"},
      {"error body 503", {503, R"({"error":"busy","message":"Try later.","retry":5})"}, std::nullopt,
       "busy", "Try later.", R"({"error":"busy","message":"Try later.","retry":5})"},
      {"message a number", {503, R"({"error":"busy","message":5})"}, std::nullopt, "http",
       "Kestrove Cloud answered HTTP 503.", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_scripted.clear();
    m_scripted.script("GET /things", c.reply);
    const auto answer = m_cloud->send("GET", "/things", std::nullopt);
    if (c.value) {
      ASSERT_TRUE(std::holds_alternative<std::string>(answer));
      EXPECT_EQ(std::get<std::string>(answer), *c.value);
    } else {
      const auto error = error_of(answer);
      EXPECT_EQ(error.code, c.code);
      EXPECT_EQ(error.message, c.message);
      EXPECT_EQ(json::parse(error.body_json), json::parse(c.body));
    }
    const auto calls = m_scripted.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].session);
    EXPECT_EQ(calls[0].token, "scripted-token");
  }
}

TEST_F(CloudScripted, ARefusedTokenSignsInOnceAndRepeatsOnce) {
  struct refusal_case_t {
    const char* name;
    std::vector<cloudtest::Answer> answers;
    std::vector<std::string> keys;
    std::string result; // the value, or the error's code
  } cases[] = {
      {"unauthorized, then fine",
       {refused(401, "unauthorized", "Sign in again."), ok({{"n", 1}})},
       {"GET /things", "POST /session", "GET /things"},
       R"({"n":1})"},
      {"bare 401, then fine",
       {cloud::Reply{401, "<html>"}, ok({{"n", 1}})},
       {"GET /things", "POST /session", "GET /things"},
       R"({"n":1})"},
      {"unauthorized twice", {refused(401, "unauthorized", "Sign in again.")},
       {"GET /things", "POST /session", "GET /things"}, "unauthorized"},
      {"forbidden", {refused(401, "forbidden", "Not yours.")}, {"GET /things"}, "forbidden"},
      {"403 unauthorized", {refused(403, "unauthorized", "No.")}, {"GET /things"}, "unauthorized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_scripted.clear();
    m_scripted.install(*m_cloud);
    m_scripted.script("GET /info", cloudtest::info({}));
    m_scripted.script("POST /session", ok(session_reply("fresh-token")));
    for (const auto& answer : c.answers) {
      m_scripted.script("GET /things", answer);
    }
    const auto answer = m_cloud->send("GET", "/things", std::nullopt);
    const auto* error = std::get_if<cloud::CloudError>(&answer);
    EXPECT_EQ(error ? error->code : std::get<std::string>(answer), c.result);
    auto keys = m_scripted.keys();
    std::erase(keys, "GET /info");
    EXPECT_EQ(keys, c.keys);
    const auto calls = m_scripted.calls_to("GET /things");
    EXPECT_EQ(calls.front().token, "scripted-token");
    if (calls.size() == 2) {
      EXPECT_EQ(calls.back().token, "fresh-token");
    }
  }
}

TEST_F(CloudScripted, SignInBodiesCarryOnlyTheirModesMembers) {
  signed_out();
  m_scripted.script("POST /session", ok(session_reply("t")));
  std::string sent;
  m_scripted.before_answer([&](const cloud::Request& request) {
    if (request.path == "/session") {
      sent = request.body_json.value_or("");
    }
  });
  const auto members = [&] {
    std::vector<std::string> out;
    const auto body = nlohmann::ordered_json::parse(sent);
    for (const auto& item : body.items()) {
      out.push_back(item.key());
    }
    return out;
  };
  struct mode_case_t {
    const char* name;
    cloud::Cloud::SignInMode mode;
    std::vector<std::string> members; // after the four every request carries
    json extra;
  } cases[] = {
      {"plain", {}, {}, json::object()},
      {"create", {Kind::create, "", "", false, "Fen"}, {"create"}, {{"create", {{"name", "Fen"}}}}},
      {"link", {Kind::link, "#482193", "123456", false, ""}, {"link", "device_info"},
       {{"link", {{"account", "#482193"}, {"code", "123456"}}}, {"device_info", {{"platform", "macos"}}}}},
      {"link, confirm", {Kind::link, "#482193", "123456", true, ""}, {"link", "device_info"},
       {{"link", {{"account", "#482193"}, {"code", "123456"}, {"confirm", true}}},
        {"device_info", {{"platform", "macos"}}}}},
      {"recover", {Kind::recover, "#482193", "abcd-efgh", false, ""}, {"recover"},
       {{"recover", {{"account", "#482193"}, {"code", "abcd-efgh"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = m_scripted.challenges().size();
    ASSERT_TRUE(std::holds_alternative<cloud::SessionResponse>(m_cloud->sign_in_direct(c.mode)));
    const auto body = m_scripted.calls_to("POST /session").back().body;
    EXPECT_FALSE(m_scripted.calls_to("POST /session").back().session);
    auto expected = std::vector<std::string>{"public_key", "nonce", "signature", "device_name"};
    expected.insert(expected.end(), c.members.begin(), c.members.end());
    EXPECT_EQ(members(), expected);
    EXPECT_EQ(body["public_key"], m_cloud->public_key_text());
    EXPECT_EQ(body["nonce"], m_scripted.challenges().at(before));
    EXPECT_EQ(body["signature"].get<std::string>().size(), 86u);
    EXPECT_EQ(body["device_name"], "Desk");
    for (const auto& item : c.extra.items()) {
      EXPECT_EQ(body[item.key()], item.value()) << item.key();
    }
  }
}

TEST_F(CloudScripted, AWaitForApprovalChangesNothing) {
  m_cloud->set_session("held", 3600);
  m_cloud->edit_account([](cloud::AccountSnapshot& snapshot) {
    snapshot.account = cloud::AccountRef{"111111", "Old"};
  });
  const cloud::Cloud::SignInMode link{Kind::link, "#482193", "123456", true, ""};
  m_scripted.script("POST /session", cloud::Reply{202, R"({"elsewhere":{}})"});
  m_scripted.script("POST /session",
                    cloud::Reply{202, R"({"link_request":{"id":"0123456789abcdef","expires_at":1900000000}})"});
  const auto without = m_cloud->sign_in(link);
  ASSERT_TRUE(std::holds_alternative<cloud::CloudError>(without));
  EXPECT_EQ(std::get<cloud::CloudError>(without).code, "offline");
  const auto pending = m_cloud->sign_in(link);
  ASSERT_TRUE(std::holds_alternative<cloud::LinkRequestStarted>(pending));
  EXPECT_EQ(std::get<cloud::LinkRequestStarted>(pending).id, "0123456789abcdef");
  const auto direct = m_cloud->sign_in_direct(link);
  ASSERT_TRUE(std::holds_alternative<cloud::CloudError>(direct));
  EXPECT_EQ(std::get<cloud::CloudError>(direct).code, "link_request");
  EXPECT_EQ(std::get<cloud::CloudError>(direct).message,
            "Kestrove Cloud is waiting for another device to approve this one.");
  EXPECT_EQ(std::get<std::string>(m_cloud->session_token()), "held");
  EXPECT_EQ(m_cloud->account_snapshot().account->id, "111111");
}

TEST_F(CloudScripted, ATokenIsReusedUntilTwoMinutesBeforeItsEnd) {
  struct expiry_case_t {
    std::uint64_t expires_in;
    std::size_t sign_ins; // for two requests
  } cases[] = {{3600, 1}, {121, 1}, {120, 2}, {100, 2}, {0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires_in);
    m_scripted.clear();
    m_scripted.script("GET /info", cloudtest::info({}));
    signed_out();
    m_scripted.script("POST /session", ok(session_reply("t-" + std::to_string(c.expires_in), c.expires_in)));
    m_scripted.script("GET /things", ok());
    ASSERT_TRUE(std::holds_alternative<std::string>(m_cloud->send("GET", "/things", std::nullopt)));
    ASSERT_TRUE(std::holds_alternative<std::string>(m_cloud->send("GET", "/things", std::nullopt)));
    EXPECT_EQ(m_scripted.calls_to("POST /session").size(), c.sign_ins);
    EXPECT_EQ(m_scripted.calls_to("GET /things").back().token, "t-" + std::to_string(c.expires_in));
  }
}

TEST_F(CloudScripted, ABadChallengeEndsSignInBeforeTheSession) {
  const std::string b64_31(41, 'A'); // 41 characters: 30 bytes and change
  struct nonce_case_t {
    const char* name;
    cloudtest::Answer challenge;
    std::string code;
  } cases[] = {
      {"31 bytes", ok({{"nonce", std::string(42, 'A')}, {"expires_in", 60}}), "bad_challenge"},
      {"33 bytes", ok({{"nonce", std::string(44, 'A')}, {"expires_in", 60}}), "bad_challenge"},
      {"padded", ok({{"nonce", std::string(43, 'A') + "="}, {"expires_in", 60}}), "bad_challenge"},
      {"no expires_in", ok({{"nonce", std::string(43, 'A')}}), "offline"},
      {"an error status", refused(500, "boom", "Boom."), "offline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_scripted.clear();
    signed_out();
    m_scripted.script("POST /session/challenge", c.challenge);
    const auto answer = m_cloud->sign_in_direct({});
    ASSERT_TRUE(std::holds_alternative<cloud::CloudError>(answer));
    EXPECT_EQ(std::get<cloud::CloudError>(answer).code, c.code);
    if (c.code == "bad_challenge") {
      EXPECT_EQ(std::get<cloud::CloudError>(answer).message,
                "Kestrove Cloud sent an invalid sign-in challenge.");
    }
    EXPECT_TRUE(m_scripted.calls_to("POST /session").empty());
  }
}

TEST_F(CloudScripted, AnUnknownDeviceWithoutAnAccountGoesToFirstRun) {
  struct unknown_case_t {
    const char* name;
    json extra;
    std::string reason; // empty: no notice, a device the cloud never knew
    std::optional<std::int64_t> at; // none: about now
  } cases[] = {
      {"no removed", json::object(), "", std::nullopt},
      {"removed not an object", {{"removed", "yes"}}, "", std::nullopt},
      {"removed", {{"removed", {{"reason", "revoked"}, {"at", 1700000123}}}}, "revoked", 1700000123},
      {"removed oddly", {{"removed", {{"reason", 5}, {"at", -3}}}}, "unknown", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_scripted.clear();
    m_cloud->set_account_snapshot({});
    signed_out();
    m_scripted.script("POST /session", refused(404, "unknown_device", "Unknown device.", c.extra));
    const auto before = std::time(nullptr);
    const auto error = error_of(m_cloud->send("GET", "/things", std::nullopt));
    EXPECT_EQ(error.code, "setup");
    EXPECT_EQ(error.message, "Choose a name first.");
    const auto snapshot = m_cloud->account_snapshot();
    EXPECT_TRUE(snapshot.first_run);
    if (c.reason.empty()) {
      EXPECT_FALSE(snapshot.removed) << snapshot.removed->reason;
      continue;
    }
    ASSERT_TRUE(snapshot.removed);
    EXPECT_EQ(snapshot.removed->reason, c.reason);
    EXPECT_FALSE(snapshot.removed->account_id);
    if (c.at) {
      EXPECT_EQ(snapshot.removed->at, *c.at);
    } else {
      EXPECT_GE(snapshot.removed->at, before);
      EXPECT_LE(snapshot.removed->at, std::time(nullptr));
    }
    EXPECT_TRUE(m_scripted.calls_to("GET /things").empty());
  }
  // A notice already held stays.
  m_scripted.clear();
  m_scripted.script("POST /session", refused(404, "unknown_device", "Unknown device.",
                                             {{"removed", {{"reason", "later"}}}}));
  error_of(m_cloud->send("GET", "/things", std::nullopt));
  EXPECT_EQ(m_cloud->account_snapshot().removed->reason, "unknown");
}

TEST_F(CloudScripted, AnUnknownDeviceWithAnAccountIsRemovedFromIt) {
  m_cloud->edit_account([](cloud::AccountSnapshot& snapshot) {
    snapshot.account = cloud::AccountRef{"482193", "Fen"};
    snapshot.devices_json = R"([{"public_key":"k"}])";
    snapshot.changes = 4;
  });
  m_cloud->set_session("old", 0);
  m_scripted.script("POST /session", refused(404, "unknown_device", "Unknown device.",
                                             {{"removed", {{"reason", "removed by Wren"}, {"at", 1700000999}}}}));
  const auto error = error_of(m_cloud->send("GET", "/things", std::nullopt));
  EXPECT_EQ(error.code, "setup");
  const auto snapshot = m_cloud->account_snapshot();
  EXPECT_FALSE(snapshot.account);
  EXPECT_EQ(snapshot.devices_json, "[]");
  EXPECT_EQ(snapshot.changes, 5u);
  EXPECT_TRUE(snapshot.first_run);
  ASSERT_TRUE(snapshot.removed);
  EXPECT_EQ(snapshot.removed->reason, "removed by Wren");
  EXPECT_EQ(snapshot.removed->account_id, "482193");
  EXPECT_EQ(snapshot.removed->at, 1700000999);
  EXPECT_NE(log_text().find(
                "cloud: this device is no longer on its account (removed by Wren); back to first run"),
            std::string::npos)
      << log_text();

  // Forgetting keeps the notice and counts one more change; a sign-in drops it.
  m_cloud->forget_session(false);
  EXPECT_EQ(m_cloud->account_snapshot().changes, 6u);
  EXPECT_TRUE(m_cloud->account_snapshot().removed);
  EXPECT_FALSE(m_cloud->account_snapshot().first_run);
  m_scripted.clear();
  m_scripted.script("POST /session", ok(session_reply("t")));
  ASSERT_TRUE(std::holds_alternative<cloud::SessionResponse>(m_cloud->sign_in_direct({})));
  EXPECT_FALSE(m_cloud->account_snapshot().removed);
  EXPECT_EQ(m_cloud->account_snapshot().account->created_at, 1700000000u);
}

TEST_F(CloudScripted, ProofsSignAFreshChallengeEachTime) {
  m_scripted.script("POST /me/recovery-codes", ok({{"codes", {"a"}}}));
  ASSERT_TRUE(std::holds_alternative<std::string>(
      m_cloud->prove("POST", "/me/recovery-codes", "{}", "recovery-codes")));
  ASSERT_TRUE(std::holds_alternative<std::string>(
      m_cloud->prove("POST", "/me/recovery-codes", R"({"proof":"old","keep":1})", "recovery-codes")));
  const auto calls = m_scripted.calls_to("POST /me/recovery-codes");
  const auto challenges = m_scripted.challenges();
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_EQ(challenges.size(), 2u);
  EXPECT_EQ(calls[0].body, json::object()); // nothing but the proof was sent
  EXPECT_EQ(calls[1].body, (json{{"keep", 1}}));
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(calls[i].action, "recovery-codes");
    EXPECT_EQ(calls[i].token, "scripted-token");
    EXPECT_EQ(calls[i].proof["nonce"], challenges[i]);
    EXPECT_EQ(calls[i].proof["signature"].get<std::string>().size(), 86u);
    EXPECT_EQ(calls[i].proof.size(), 2u);
  }
  EXPECT_NE(calls[0].proof["signature"], calls[1].proof["signature"]);
}

TEST_F(CloudScripted, AProofWithABadChallengeIsNotSent) {
  for (const std::size_t length : {42u, 44u}) {
    SCOPED_TRACE(length);
    m_scripted.clear();
    m_scripted.script("POST /session/challenge", ok({{"nonce", std::string(length, 'A')}, {"expires_in", 60}}));
    const auto error = error_of(m_cloud->prove("DELETE", "/devices/k", "{}", "remove-device"));
    EXPECT_EQ(error.code, "bad_challenge");
    EXPECT_EQ(error.message, "Kestrove Cloud sent an invalid challenge.");
    EXPECT_TRUE(m_scripted.calls().empty());
  }
}

TEST_F(CloudScripted, ARefusedProofSignsInAndProvesAgainOnce) {
  m_scripted.script("POST /session", ok(session_reply("fresh")));
  m_scripted.script("POST /me/delete", refused(401, "unauthorized", "Sign in again."));
  m_scripted.script("POST /me/delete", ok());
  ASSERT_TRUE(std::holds_alternative<std::string>(
      m_cloud->prove("POST", "/me/delete", R"({"confirm":"482193"})", "delete-account")));
  auto keys = m_scripted.keys();
  std::erase(keys, "GET /info");
  EXPECT_EQ(keys, (std::vector<std::string>{"POST /me/delete", "POST /session", "POST /me/delete"}));
  const auto calls = m_scripted.calls_to("POST /me/delete");
  EXPECT_EQ(calls[0].token, "scripted-token");
  EXPECT_EQ(calls[1].token, "fresh");
  // One challenge per proof and one for the sign-in between them.
  EXPECT_EQ(m_scripted.challenges().size(), 3u);
  EXPECT_NE(calls[0].proof["nonce"], calls[1].proof["nonce"]);

  // A second refusal is the answer, and the token stays forgotten.
  m_scripted.clear();
  m_scripted.script("POST /session", ok(session_reply("fresh")));
  m_scripted.script("POST /me/delete", refused(401, "unauthorized", "Sign in again."));
  EXPECT_EQ(error_of(m_cloud->prove("POST", "/me/delete", "{}", "delete-account")).code, "unauthorized");
  EXPECT_EQ(m_scripted.calls_to("POST /me/delete").size(), 2u);
  EXPECT_FALSE(m_cloud->has_session());
}

TEST_F(CloudScripted, SetNameStoresTheAccountItReads) {
  m_cloud->edit_account([](cloud::AccountSnapshot& snapshot) {
    snapshot.account = cloud::AccountRef{"482193", "Fen"};
  });
  m_scripted.script("PATCH /me", ok({{"account", {{"id", "482193"}, {"name", "Wren"}}}}));
  m_scripted.script("PATCH /me", ok({{"account", {{"id", "482193"}, {"name", "Robin"}, {"created_at", 7}}}}));
  EXPECT_TRUE(std::holds_alternative<std::string>(m_cloud->set_name("Wren")));
  EXPECT_EQ(m_cloud->account_snapshot().account->name, "Fen");
  EXPECT_TRUE(std::holds_alternative<std::string>(m_cloud->set_name("Robin")));
  EXPECT_EQ(m_cloud->account_snapshot().account->name, "Robin");
  EXPECT_EQ(m_scripted.calls().back().body, (json{{"name", "Robin"}}));
}

TEST_F(CloudScripted, FeaturesAreReadOnceAndLogged) {
  m_scripted.clear();
  m_scripted.script("GET /info", ok({{"features", {"recovery_codes"}}})); // no version: unreadable
  m_scripted.script("GET /info", cloudtest::info({"recovery_codes", "device_switch"}));
  m_cloud->fetch_info();
  EXPECT_FALSE(m_cloud->features());
  EXPECT_TRUE(m_cloud->has_feature("anything"));
  EXPECT_NE(log_text().find("cloud: couldn't read /api/v1/info"), std::string::npos);
  m_cloud->fetch_info();
  m_cloud->fetch_info();
  EXPECT_EQ(m_scripted.calls_to("GET /info").size(), 2u);
  EXPECT_FALSE(m_scripted.calls_to("GET /info")[0].session);
  EXPECT_TRUE(m_cloud->has_feature("device_switch"));
  EXPECT_FALSE(m_cloud->has_feature("device_link_confirm"));
  EXPECT_NE(log_text().find(R"(cloud: features ["recovery_codes", "device_switch"])"), std::string::npos)
      << log_text();
}

TEST(CloudAddressing, ApiAddressesDropAPathPrefix) {
  const cloud::Cloud prefixed("https://Cloud.Example.org:443/base/path/", nullptr, nullptr, "Desk");
  EXPECT_EQ(prefixed.api_url("/devices"), "https://cloud.example.org/api/v1/devices");
  EXPECT_EQ(prefixed.audience(), "cloud.example.org");
  const cloud::Cloud local("http://localhost:8080", nullptr, nullptr, "Desk");
  EXPECT_EQ(local.api_url("/info"), "http://localhost:8080/api/v1/info");
  EXPECT_EQ(local.audience(), "localhost:8080");
}

} // namespace
