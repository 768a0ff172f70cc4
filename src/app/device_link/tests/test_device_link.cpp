// The device linking commands against a scripted cloud: the trusted device's link code and
// answer, the new device's link (at once, waiting for approval, or switching accounts), its
// wait and its cancel. Each case checks what went to the cloud as well as the answer.

#include "device_link/link_code.h"
#include "device_link/link_device.h"
#include "device_link/link_wait.h"
#include "device_link/words.h"

#include "cloud/cloud.h"
#include "cloud/scripted_cloud.h"
#include "shell/shell.h"
#include "shell_fixture.h"
#include "tls/tls.h"

#include <cloud_service.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using cloudtest::ok;
using cloudtest::refused;

const std::string offline_text = "Can't reach Kestrove Cloud \u00b7 check your internet";
const std::string linked_text = "This device is linked to your account";
const std::string request_id = "0123456789abcdef";

// What the page gets: the JSON answer, or "! " and the text it shows.
std::string shown(const std::variant<json, std::string>& answer) {
  const auto* text = std::get_if<std::string>(&answer);
  return text ? "! " + *text : std::get<json>(answer).dump();
}

json session_reply(const std::string& account) {
  return json{{"token", "tok-" + account},
              {"expires_in", 3600},
              {"account", {{"id", account}, {"name", "Fen"}, {"created_at", 1700000000}}}};
}

json link_request_reply() {
  return json{{"link_request",
               {{"id", request_id},
                {"expires_at", 1800000300},
                {"public_key", "other"},
                {"device_name", "Fen-PC"}}}};
}

class DeviceLink : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_fixture.ok());
    m_scripted.install(*m_cloud);
    m_app.manage(m_cloud);
    m_app.manage(m_shell);
  }
  // The cloud's feature list as /info gives it; the client reads it once per run.
  void features(std::vector<std::string> names) {
    m_scripted.script("GET /info", cloudtest::info(names));
    m_cloud->fetch_info();
    m_scripted.clear();
  }
  void signed_in_as(const std::string& account) {
    m_cloud->edit_account([&](cloud::AccountSnapshot& snapshot) {
      snapshot.account = cloud::AccountRef{account, "Fen"};
    });
    m_cloud->set_session("old-token", 3600);
  }
  std::optional<std::string> account() const {
    const auto snapshot = m_cloud->account_snapshot();
    return snapshot.account ? std::optional<std::string>{snapshot.account->id} : std::nullopt;
  }
  std::vector<std::string> toasts() const {
    std::vector<std::string> out;
    for (const auto& toast : m_shell->live_toasts()) {
      out.push_back(toast.text + " (" + toast.tone + ")");
    }
    return out;
  }
  // The keys of the calls other than the feature list's.
  std::vector<std::string> sent() const {
    auto keys = m_scripted.keys();
    std::erase(keys, "GET /info");
    return keys;
  }
  json words_for(const std::string& code) const {
    const auto words = device_link::link_words(code, m_cloud->public_key_text(), request_id);
    return json{words[0], words[1]};
  }

  shelltest::ShellFixture m_fixture;
  webshell::Builder m_builder;
  webshell::App m_app = m_fixture.build(m_builder);
  std::shared_ptr<cloud::Cloud> m_cloud = std::make_shared<cloud::Cloud>(
      "https://cloud.test", nullptr,
      std::make_shared<cloud::DeviceKey>(cloud::DeviceKey::Seed{4, 2}), "Fen-PC");
  cloudtest::ScriptedCloud m_scripted;
  std::shared_ptr<shell::Shell> m_shell =
      std::make_shared<shell::Shell>(shell::StoredPrefs{}, m_fixture.home() / "prefs.json");
};

TEST(LinkCode, ReadFromTheCloudsReply) {
  const std::uint64_t now = 1800000000;
  const std::vector<std::tuple<std::string, std::string, std::uint64_t>> cases{
      {R"({"code":"123456","expires_in":600})", "123 456", now + 600},
      {R"({"code":"12345","expires_in":0})", "12345", now},
      {R"({"code":"1234567"})", "1234567", now + 300},
      // Six bytes whose fourth is inside a character: not split.
      {"{\"code\":\"ab\u20acc\"}", "ab\u20acc", now + 300},
      {R"({"code":"ab c d"})", "ab  c d", now + 300},
      {R"({"code":482193,"expires_in":-5})", "", now + 300},
      {R"({"code":"482193","expires_in":2.5})", "482 193", now + 300},
      {R"({"code":"482193","expires_in":"600"})", "482 193", now + 300},
      {R"({"code":"482193","expires_in":null})", "482 193", now + 300},
      {R"({"code":"482193","expires_in":18446744073709551615})", "482 193",
       std::numeric_limits<std::uint64_t>::max()},
      {R"(["482193"])", "", now + 300},
      {"null", "", now + 300},
  };
  for (const auto& [reply, code, expires] : cases) {
    EXPECT_EQ(device_link::read_link_code(reply, now),
              (json{{"code", code}, {"expires_at", expires}}))
        << reply;
  }
}

TEST_F(DeviceLink, LinkDeviceCodeAsksWithAProof) {
  m_scripted.script("POST /devices/link-code", ok({{"code", "482193"}, {"expires_in", 120}}));
  const auto before = shell::unix_now();
  const auto answer = device_link::link_device_code(m_app);
  const auto after = shell::unix_now();
  ASSERT_TRUE(std::holds_alternative<json>(answer)) << shown(answer);
  EXPECT_EQ(std::get<json>(answer)["code"], "482 193");
  const auto expires = std::get<json>(answer)["expires_at"].get<std::uint64_t>();
  EXPECT_GE(expires, before + 120);
  EXPECT_LE(expires, after + 120);

  // Confirmation is asked for only once the cloud is known to offer it.
  features({"device_link_confirm"});
  m_scripted.script("POST /devices/link-code", refused(429, "slow_down", "Wait a moment."));
  EXPECT_EQ(shown(device_link::link_device_code(m_app)), "! Wait a moment.");

  const auto calls = m_scripted.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].key(), "POST /devices/link-code");
  EXPECT_EQ(calls[0].body, json({{"require_confirm", true}}));
  EXPECT_EQ(calls[0].action, "link-device");
  EXPECT_TRUE(calls[0].session);
}

// Without a known feature list the code asks for no confirmation.
TEST_F(DeviceLink, LinkDeviceCodeWhileTheFeaturesAreUnknown) {
  m_scripted.script("POST /devices/link-code", ok({{"code", "12345"}}));
  const auto answer = device_link::link_device_code(m_app);
  EXPECT_EQ(std::get<json>(answer)["code"], "12345");
  const auto calls = m_scripted.calls_to("POST /devices/link-code");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, json::object());
  EXPECT_EQ(calls[0].action, "link-device");
}

TEST_F(DeviceLink, TheTrustedDevicesAnswer) {
  const json reply{{"device", {{"key", "dev-9"}, {"name", "Tablet"}}}, {"approved", true}};
  struct case_t {
    std::string id;
    bool approve;
    std::optional<json> words;
    std::string answer;
    std::string key; // the request sent, empty for none
    json body;
    std::string action;
  };
  const std::string malformed = "! That device or session isn't on your account.";
  const std::vector<case_t> cases{
      {"lr_7:a-B",
       true,
       json{"QUIT", "MOON"},
       reply.dump(),
       "POST /devices/link-requests/lr_7%3Aa-B/approve",
       {{"words", {"QUIT", "MOON"}}},
       "approve-device:lr_7:a-B"},
      // The words go as picked, even ones the list does not hold: the cloud judges them.
      {"lr-1",
       true,
       json{"moon", "QUIT", "third"},
       reply.dump(),
       "POST /devices/link-requests/lr-1/approve",
       {{"words", {"moon", "QUIT", "third"}}},
       "approve-device:lr-1"},
      {"lr-1", true, std::nullopt, reply.dump(), "POST /devices/link-requests/lr-1/approve",
       json::object(), "approve-device:lr-1"},
      {"lr-1", false, json{"QUIT", "MOON"}, reply.dump(), "POST /devices/link-requests/lr-1/deny",
       json::object(), ""},
      {"lr/../x", true, std::nullopt, malformed, "", nullptr, ""},
      {"lr 1", false, std::nullopt, malformed, "", nullptr, ""},
      {"", false, std::nullopt, malformed, "", nullptr, ""},
      {std::string(129, 'a'), true, std::nullopt, malformed, "", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    m_scripted.clear();
    m_scripted.script(c.key, ok(reply));
    EXPECT_EQ(shown(device_link::device_link_answer(m_app, c.id, c.approve, c.words)), c.answer);
    const auto calls = m_scripted.calls();
    if (c.key.empty()) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].key(), c.key);
    EXPECT_EQ(calls[0].body, c.body);
    EXPECT_EQ(calls[0].action, c.action);
    EXPECT_TRUE(calls[0].session);
  }
  m_scripted.clear();
  m_scripted.script("POST /devices/link-requests/lr-1/approve",
                    refused(403, "words_mismatch", "Those words don't match."));
  EXPECT_EQ(shown(device_link::device_link_answer(m_app, "lr-1", true, json{"A", "B"})),
            "! Those words don't match.");
}

TEST(LinkCodeTyped, OnlyTheFiveSpacesAreDropped) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"482193", "482193"},       {" 482 193 ", "482193"},
      {"482\t193\r\n", "482193"}, {"\f4\n8\r2 1\t9 3", "482193"},
      {"482\v193", std::nullopt}, {"482\u00a0193", std::nullopt},
      {"482-193", std::nullopt},  {"48219", std::nullopt},
      {"4821930", std::nullopt},  {"\u0664\u0668\u0662\u0661\u0669\u0663", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [typed, code] : cases) {
    EXPECT_EQ(device_link::typed_link_code(typed), code) << json(typed).dump();
  }
}

TEST_F(DeviceLink, TypingIsCheckedBeforeAnyRequest) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"48219", "123456", "! Your Kestrove ID has 6 digits."},
      {"#48219 3x", "123456", "! Your Kestrove ID has 6 digits."},
      {"482193", "123\v456", "! The link code is 6 digits."},
      {"482193", "12345", "! The link code is 6 digits."},
  };
  for (const auto& [account, code, answer] : cases) {
    EXPECT_EQ(shown(device_link::identity_link_device(m_app, account, code, std::nullopt)), answer);
    EXPECT_EQ(shown(device_link::identity_link_device(m_app, account, code, "111111")), answer);
  }
  EXPECT_TRUE(m_scripted.calls().empty());
}

TEST_F(DeviceLink, ANewDeviceLinksAtOnce) {
  features({"link_by_id"});
  m_scripted.script("POST /session", ok(session_reply("482193")));
  EXPECT_EQ(
      shown(device_link::identity_link_device(m_app, " # 482 193", "123 456\n", std::nullopt)),
      "null");
  EXPECT_EQ(account(), "482193");
  EXPECT_TRUE(m_cloud->has_session());
  EXPECT_TRUE(m_cloud->wait_session_change(0ms));
  EXPECT_EQ(toasts(), std::vector<std::string>{linked_text + " (ok)"});
  const auto calls = m_scripted.calls_to("POST /session");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].session);
  EXPECT_EQ(calls[0].body["link"], json({{"account", "#482193"}, {"code", "123456"}}));
  EXPECT_EQ(calls[0].body["public_key"], m_cloud->public_key_text());
}

TEST_F(DeviceLink, ANewDeviceWaitsForApproval) {
  features({"link_by_id", "device_link_confirm"});
  m_shell->set_enroll_wait_until(1800000000);
  m_scripted.script("POST /session", cloud::Reply{202, link_request_reply().dump()});
  const auto answer = device_link::identity_link_device(m_app, "482193", "123456", std::nullopt);
  // Only the id and expiry of the cloud's request, and this device's words.
  EXPECT_EQ(
      shown(answer),
      json({{"link_request",
             {{"id", request_id}, {"expires_at", 1800000300}, {"words", words_for("123456")}}}})
          .dump());
  EXPECT_EQ(m_scripted.calls_to("POST /session").at(0).body["link"]["confirm"], true);
  EXPECT_EQ(account(), std::nullopt);
  EXPECT_TRUE(toasts().empty());
  EXPECT_EQ(m_shell->enroll_wait_until(), 1800000000u);
}

// A cloud that links by ID but cannot switch accounts safely.
TEST_F(DeviceLink, ACloudWithoutSwitching) {
  features({"link_by_id"});
  signed_in_as("111111");
  EXPECT_EQ(shown(device_link::identity_link_device(m_app, "482193", "123456", std::nullopt)),
            "! Review and confirm switching this device's account first.");
  EXPECT_EQ(shown(device_link::identity_link_device(m_app, "482193", "123456", "111111")),
            "! This cloud does not support safe account switching yet.");
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(account(), "111111");

  // A device already on the typed account links again without a switch.
  m_cloud->forget_session(false);
  signed_in_as("482193");
  m_scripted.script("POST /session", refused(403, "code_expired", "That code has expired."));
  EXPECT_EQ(shown(device_link::identity_link_device(m_app, "482193", "123456", std::nullopt)),
            "! That code has expired.");
  EXPECT_EQ(sent(), std::vector<std::string>{"POST /session"});
  EXPECT_EQ(account(), "482193");
  EXPECT_TRUE(m_cloud->has_session());
  EXPECT_TRUE(toasts().empty());
}

// A cloud that can switch accounts but not link by ID.
TEST_F(DeviceLink, ACloudWithoutLinkingById) {
  features({"device_switch"});
  EXPECT_EQ(shown(device_link::identity_link_device(m_app, "482193", "123456", std::nullopt)),
            "! This Kestrove Cloud can't link devices with a Kestrove ID yet.");
  // The switch the person confirmed holds only while this device is still on that account.
  const std::string changed = "! The signed-in account changed. Review the device link again.";
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
      {std::nullopt, "111111"},
      {"222222", "111111"},
      {"111111", "111111 "},
      {"111111", "#111111"},
  };
  for (const auto& [signed_in, replace] : cases) {
    SCOPED_TRACE(replace);
    m_cloud->forget_session(false);
    if (signed_in) {
      signed_in_as(*signed_in);
    }
    EXPECT_EQ(shown(device_link::identity_link_device(m_app, "482193", "123456", replace)),
              changed);
    EXPECT_EQ(account(), signed_in);
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(DeviceLink, ASwitchThatCompletesAtOnce) {
  features({"device_switch", "device_link_confirm"});
  signed_in_as("111111");
  m_shell->set_enroll_wait_until(1800000000);
  m_scripted.script("POST /devices/switch", ok(session_reply("482193")));
  EXPECT_EQ(shown(device_link::identity_link_device(m_app, "482193", "123 456", "111111")), "null");
  const auto calls = m_scripted.calls_to("POST /devices/switch");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, json({{"previous_account", "111111"},
                                 {"account", "482193"},
                                 {"code", "123456"},
                                 {"confirm", true}}));
  EXPECT_EQ(calls[0].action, "switch-device:111111:482193");
  EXPECT_TRUE(calls[0].session);
  EXPECT_EQ(account(), "482193");
  EXPECT_FALSE(m_cloud->account_snapshot().first_run);
  EXPECT_TRUE(m_cloud->has_session());
  EXPECT_TRUE(m_cloud->wait_session_change(0ms));
  EXPECT_EQ(m_shell->enroll_wait_until(), std::nullopt);
  EXPECT_EQ(toasts(), std::vector<std::string>{linked_text + " (ok)"});
}

TEST_F(DeviceLink, ASwitchThatWaitsOrFailsKeepsTheOldAccount) {
  features({"device_switch"});
  signed_in_as("111111");
  m_shell->set_enroll_wait_until(1800000000);
  const std::vector<std::pair<cloudtest::Answer, std::string>> cases{
      {ok(link_request_reply()),
       json({{"link_request",
              {{"id", request_id}, {"expires_at", 1800000300}, {"words", words_for("123456")}}}})
           .dump()},
      {ok({{"link_request", {{"expires_at", 1}}}}), "! " + offline_text},
      {ok({{"account", {{"id", "482193"}}}}), "! " + offline_text},
      {refused(403, "device_too_new", "This device is too new to switch.", {{"until", 1}}),
       "! This device is too new to switch."},
      {cloudtest::error("offline", offline_text), "! " + offline_text},
  };
  for (const auto& [reply, answer] : cases) {
    SCOPED_TRACE(answer);
    m_scripted.clear();
    m_scripted.script("POST /devices/switch", reply);
    EXPECT_EQ(shown(device_link::identity_link_device(m_app, "482193", "123456", "111111")),
              answer);
    EXPECT_EQ(m_scripted.calls_to("POST /devices/switch").at(0).body.contains("confirm"), false);
    EXPECT_EQ(account(), "111111");
    EXPECT_TRUE(m_cloud->has_session());
    EXPECT_FALSE(m_cloud->wait_session_change(0ms));
    EXPECT_EQ(m_shell->enroll_wait_until(), 1800000000u);
    EXPECT_TRUE(toasts().empty());
  }
}

TEST_F(DeviceLink, WaitOnAMalformedIdSendsNothing) {
  for (const std::string id : {"0123456789abcde", "0123456789abcdef0", "0123456789abcdeg",
                               "../../devices/ab", "0123456789abcd/f", ""}) {
    EXPECT_EQ(shown(device_link::identity_link_wait(m_app, id)),
              "! That request is gone. Ask for a new code.")
        << id;
    EXPECT_EQ(shown(device_link::identity_link_cancel(m_app, id)), "null") << id;
  }
  EXPECT_TRUE(m_scripted.calls().empty());
}

TEST_F(DeviceLink, WaitReadsTheRequestsState) {
  const std::string path = "GET /link-requests/" + request_id;
  const std::vector<std::pair<cloudtest::Answer, std::string>> cases{
      {ok({{"state", "waiting"}, {"expires_at", 1800000300}}), R"({"state":"waiting"})"},
      {ok({{"state", "denied"}, {"expires_at", 1800000300}}), R"({"state":"denied"})"},
      {ok({{"state", "expired"}, {"expires_at", 1800000300}}), R"({"state":"expired"})"},
      {ok({{"state", "cancelled"}, {"expires_at", 1800000300}}), R"({"state":"cancelled"})"},
      // A state this app does not know is no state at all.
      {ok({{"state", "pending"}, {"expires_at", 1800000300}}), "! " + offline_text},
      {ok({{"state", "Waiting"}, {"expires_at", 1800000300}}), "! " + offline_text},
      // The expiry is the cloud's to give or leave out.
      {ok({{"state", "waiting"}}), R"({"state":"waiting"})"},
      {ok({{"state", "waiting"}, {"expires_at", nullptr}}), R"({"state":"waiting"})"},
      {ok({{"state", "waiting"}, {"expires_at", -1}}), "! " + offline_text},
      {ok({{"expires_at", 1800000300}}), "! " + offline_text},
      {cloud::Reply{200, R"({"state":"waiting","state":"approved"})"}, "! " + offline_text},
      {cloud::Reply{200, "not json"}, "! " + offline_text},
      {refused(410, "gone", "That request expired."), "! That request expired."},
      {cloud::Reply{502, ""}, "! Kestrove Cloud answered HTTP 502."},
      {cloudtest::error("offline", offline_text), "! " + offline_text},
  };
  for (const auto& [reply, answer] : cases) {
    m_scripted.clear();
    m_scripted.script(path, reply);
    EXPECT_EQ(shown(device_link::identity_link_wait(m_app, request_id)), answer);
    const auto calls = m_scripted.calls();
    ASSERT_EQ(calls.size(), 1u) << answer;
    EXPECT_EQ(calls[0].key(), path);
    EXPECT_FALSE(calls[0].session);
    EXPECT_TRUE(calls[0].body.is_null());
  }
  EXPECT_FALSE(m_cloud->wait_session_change(0ms));
  EXPECT_TRUE(toasts().empty());
  // Upper-case digits name a request too.
  m_scripted.clear();
  m_scripted.script("GET /link-requests/0123456789ABCDEF",
                    ok({{"state", "waiting"}, {"expires_at", 1}}));
  EXPECT_EQ(shown(device_link::identity_link_wait(m_app, "0123456789ABCDEF")),
            R"({"state":"waiting"})");
}

TEST_F(DeviceLink, AnApprovedRequestSignsThisDeviceIn) {
  m_shell->set_enroll_wait_until(1800000000);
  m_scripted.script("GET /link-requests/" + request_id,
                    ok({{"state", "approved"}, {"expires_at", 1800000300}}));
  m_scripted.script("POST /session", ok(session_reply("482193")));
  EXPECT_EQ(shown(device_link::identity_link_wait(m_app, request_id)), R"({"state":"approved"})");
  const auto sign_in = m_scripted.calls_to("POST /session");
  ASSERT_EQ(sign_in.size(), 1u);
  EXPECT_FALSE(sign_in[0].body.contains("link"));
  EXPECT_FALSE(sign_in[0].body.contains("recover"));
  EXPECT_EQ(account(), "482193");
  EXPECT_TRUE(m_cloud->has_session());
  EXPECT_TRUE(m_cloud->wait_session_change(0ms));
  EXPECT_EQ(m_shell->enroll_wait_until(), std::nullopt);
  EXPECT_EQ(toasts(), std::vector<std::string>{linked_text + " (ok)"});

  // A sign-in that is told to wait again fails, and leaves the device without a session.
  m_shell->set_enroll_wait_until(1800000000);
  m_scripted.clear();
  m_scripted.script("GET /link-requests/" + request_id,
                    ok({{"state", "approved"}, {"expires_at", 1800000300}}));
  m_scripted.script("POST /session", cloud::Reply{202, link_request_reply().dump()});
  EXPECT_EQ(shown(device_link::identity_link_wait(m_app, request_id)),
            "! Kestrove Cloud is waiting for another device to approve this one.");
  EXPECT_EQ(account(), std::nullopt);
  EXPECT_FALSE(m_cloud->has_session());
  EXPECT_FALSE(m_cloud->wait_session_change(0ms));
  EXPECT_EQ(m_shell->enroll_wait_until(), 1800000000u);
  EXPECT_EQ(toasts().size(), 1u);
}

TEST_F(DeviceLink, CancelWithdrawsTheRequest) {
  const std::string path = "DELETE /link-requests/" + request_id;
  const std::vector<std::pair<cloudtest::Answer, std::string>> cases{
      {ok(), "null"},
      {cloud::Reply{204, ""}, "null"},
      {refused(404, "not_found", "Not found."), "null"},
      {refused(409, "approved", "That request was already approved.", {}),
       "! That request was already approved."},
      {cloud::Reply{500, "<html>"}, "! Kestrove Cloud answered HTTP 500."},
      {cloudtest::error("offline", offline_text), "! " + offline_text},
  };
  for (const auto& [reply, answer] : cases) {
    m_scripted.clear();
    m_scripted.script(path, reply);
    EXPECT_EQ(shown(device_link::identity_link_cancel(m_app, request_id)), answer);
    const auto calls = m_scripted.calls();
    ASSERT_EQ(calls.size(), 1u) << answer;
    EXPECT_EQ(calls[0].key(), path);
    EXPECT_FALSE(calls[0].session);
  }
}

// A new device links through the suite's fake cloud, which works out the two words itself from
// what it knows (the code, the device's key text and the request id) with the independent
// checker: the words the app shows are the ones the trusted device must send back.
class DeviceLinkOverHttp : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_fixture.ok());
    ASSERT_TRUE(m_fake.ok()) << m_fake.output();
    m_app.manage(m_new);
    m_app.manage(m_shell);
  }
  static std::shared_ptr<cloud::Cloud> client(const std::string& url, std::uint8_t seed,
                                              const std::string& name) {
    return std::make_shared<cloud::Cloud>(
        url, tls::system_client(std::chrono::seconds{8}, std::chrono::seconds{20}),
        std::make_shared<cloud::DeviceKey>(cloud::DeviceKey::Seed{seed, 5}), name);
  }

  shelltest::ShellFixture m_fixture;
  test::fake_cloud_service_t m_fake;
  webshell::Builder m_builder;
  webshell::App m_app = m_fixture.build(m_builder);
  std::shared_ptr<cloud::Cloud> m_trusted = client(m_fake.url(), 1, "Desk");
  std::shared_ptr<cloud::Cloud> m_new = client(m_fake.url(), 2, "Loft");
  std::shared_ptr<shell::Shell> m_shell =
      std::make_shared<shell::Shell>(shell::StoredPrefs{}, m_fixture.home() / "prefs.json");
};

TEST_F(DeviceLinkOverHttp, TheTrustedDeviceApprovesTheWordsShown) {
  cloud::Cloud::SignInMode create;
  create.kind = cloud::Cloud::SignInMode::Kind::create;
  create.name = "Fen";
  const auto created = m_trusted->sign_in_direct(create);
  ASSERT_TRUE(std::holds_alternative<cloud::SessionResponse>(created));
  const auto account = std::get<cloud::SessionResponse>(created).account.id;
  const auto issued = m_trusted->prove("POST", "/devices/link-code",
                                       json{{"require_confirm", true}}.dump(), "link-device");
  ASSERT_TRUE(std::holds_alternative<std::string>(issued));
  const auto code = json::parse(std::get<std::string>(issued))["code"].get<std::string>();

  const auto waiting = device_link::identity_link_device(m_app, "#" + account, code, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<json>(waiting)) << shown(waiting);
  const auto request = std::get<json>(waiting)["link_request"];
  const auto id = request["id"].get<std::string>();
  ASSERT_TRUE(device_link::is_request_id(id));
  const auto& words = request["words"];
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(json(device_link::link_words(code, m_new->public_key_text(), id)), words);
  EXPECT_EQ(shown(device_link::identity_link_wait(m_app, id)), R"({"state":"waiting"})");

  const auto approve = [&](const json& picked) {
    return m_trusted->prove("POST", "/devices/link-requests/" + id + "/approve",
                            json{{"words", picked}}.dump(), "approve-device:" + id);
  };
  const auto wrong = approve(json{words[1], words[0]});
  ASSERT_TRUE(std::holds_alternative<cloud::CloudError>(wrong));
  EXPECT_EQ(std::get<cloud::CloudError>(wrong).code, "words_mismatch");
  ASSERT_TRUE(std::holds_alternative<std::string>(approve(words)));

  EXPECT_EQ(shown(device_link::identity_link_wait(m_app, id)), R"({"state":"approved"})");
  ASSERT_TRUE(m_new->account_snapshot().account);
  EXPECT_EQ(m_new->account_snapshot().account->id, account);
  EXPECT_TRUE(m_new->has_session());
  // A withdrawn request the cloud no longer has is still a success.
  EXPECT_EQ(shown(device_link::identity_link_cancel(m_app, "0000000000000000")), "null");
}

} // namespace
