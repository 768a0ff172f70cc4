// The account page's own commands against a scripted cloud client: the device and session
// entries made from whatever the cloud sent, the overview's three requests, new recovery
// codes, ending the other sessions, the link requests only when the cloud confirms links, and
// the export saved in Downloads.

#include "account/entries.h"
#include "account/overview.h"

#include "cloud/cloud.h"
#include "cloud/scripted_cloud.h"
#include "shell_fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/stat.h>

namespace overview_cases {

using nlohmann::json;

const std::string own_id = "048213";

std::string shown(const account::Answer& answer) {
  const auto* text = std::get_if<std::string>(&answer);
  return text ? "! " + *text : std::get<json>(answer).dump();
}

TEST(AccountEntries, DevicesWhateverTheCloudSent) {
  const json least{{"key", ""},           {"name", "Device"},       {"kind", "app"},
                   {"added_at", nullptr}, {"last_seen_at", nullptr}, {"current", false},
                   {"sessions", 0},       {"cooling_off_until", nullptr},
                   {"control_after", nullptr}, {"confirmed_by", nullptr}};
  const auto changed = [&](json members) {
    auto out = least;
    out.update(members);
    return out;
  };
  const std::vector<std::pair<json, json>> cases{
      {json::object(), least},
      {json("not an object"), least},
      {{{"public_key", "pk1"}, {"name", "Den"}, {"kind", "web"}}, changed({{"key", "pk1"}, {"name", "Den"}, {"kind", "web"}})},
      {{{"public_key", 7}, {"name", ""}, {"kind", "WEB"}}, least},
      {{{"name", 3}, {"kind", "desktop"}}, least},
      {{{"added_at", "2026-01-02"}, {"last_seen_at", 1700000000}}, changed({{"added_at", "2026-01-02"}, {"last_seen_at", 1700000000}})},
      {{{"current", true}, {"sessions", 3}}, changed({{"current", true}, {"sessions", 3}})},
      {{{"current", "yes"}, {"sessions", -1}}, least},
      {{{"sessions", 2.5}}, least},
      {{{"sessions", "4"}}, least},
      {{{"cooling_off_until", "soon"}, {"control_after", -5}}, least},
      {{{"cooling_off_until", 1700000000}, {"control_after", 0}},
       changed({{"cooling_off_until", 1700000000}, {"control_after", 0}})},
      {{{"confirmed_by", {{"key", "pk2"}}}}, changed({{"confirmed_by", {{"key", "pk2"}}}})},
      {{{"confirmed_by", {"pk2"}}}, least},
  };
  for (const auto& [device, entry] : cases) {
    EXPECT_EQ(account::device_entry(device), entry) << device.dump();
  }
}

TEST(AccountEntries, SessionsWhateverTheCloudSent) {
  const json least{{"id", ""},           {"device_key", ""},         {"device_name", "Device"},
                   {"kind", "app"},      {"created_at", nullptr},    {"last_used_at", nullptr},
                   {"expires_at", nullptr}, {"current", false}};
  const auto changed = [&](json members) {
    auto out = least;
    out.update(members);
    return out;
  };
  const std::vector<std::pair<json, json>> cases{
      {json::object(), least},
      {{{"id", "s-1"}, {"device", {{"public_key", "pk1"}, {"name", "Den"}}}, {"kind", "web"}, {"current", true}},
       changed({{"id", "s-1"}, {"device_key", "pk1"}, {"device_name", "Den"}, {"kind", "web"}, {"current", true}})},
      {{{"id", 5}, {"device", "pk1"}, {"kind", "browser"}}, least},
      {{{"device", {{"public_key", 1}, {"name", ""}}}}, least},
      {{{"created_at", 1}, {"last_used_at", "x"}, {"expires_at", {1}}},
       changed({{"created_at", 1}, {"last_used_at", "x"}, {"expires_at", {1}}})},
  };
  for (const auto& [session, entry] : cases) {
    EXPECT_EQ(account::session_entry(session), entry) << session.dump();
  }
}

class AccountOverview : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_fixture.ok());
    m_scripted.install(*m_cloud);
    m_app.manage(m_cloud);
    // A held session: the requests below go out without a sign-in first.
    m_cloud->set_session("token-1", 3600);
  }
  void sign_in() {
    cloud::AccountSnapshot snapshot;
    snapshot.account = cloud::AccountRef{own_id, "Fen"};
    m_cloud->set_account_snapshot(snapshot);
  }

  shelltest::ShellFixture m_fixture;
  webshell::Builder m_builder;
  webshell::App m_app = m_fixture.build(m_builder);
  std::shared_ptr<cloud::Cloud> m_cloud =
      std::make_shared<cloud::Cloud>("https://cloud.test", nullptr,
                                     std::make_shared<cloud::DeviceKey>(cloud::DeviceKey::Seed{7}), "Fen-PC");
  cloudtest::ScriptedCloud m_scripted;
};

TEST_F(AccountOverview, ThreeRepliesMadeIntoEntries) {
  sign_in();
  m_scripted.script("GET /devices", cloudtest::ok({{"devices", {{{"public_key", "pk1"}, {"kind", "web"}}, "odd"}}}));
  m_scripted.script("GET /sessions", cloudtest::ok({{"sessions", {{{"id", "s-1"}}}}}));
  m_scripted.script("GET /me/recovery-codes",
                    cloudtest::ok({{"remaining", 7}, {"total", 10}, {"generated_at", "2026-12-01"}}));
  const auto answer = account::account_overview(m_app, "main");
  ASSERT_TRUE(std::holds_alternative<json>(answer)) << shown(answer);
  const auto& overview = std::get<json>(answer);
  ASSERT_EQ(overview["devices"].size(), 2U);
  EXPECT_EQ(overview["devices"][0]["key"], "pk1");
  EXPECT_EQ(overview["devices"][0]["kind"], "web");
  EXPECT_EQ(overview["devices"][1]["name"], "Device");
  EXPECT_EQ(overview["sessions"], json::array({account::session_entry({{"id", "s-1"}})}));
  EXPECT_EQ(overview["recovery"], (json{{"remaining", 7}, {"total", 10}, {"generated_at", "2026-12-01"}}));
  auto keys = m_scripted.keys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"GET /devices", "GET /me/recovery-codes", "GET /sessions"}));

  // Replies without their lists show none; counts that are not counts show 0.
  m_scripted.clear();
  m_scripted.script("GET /devices", cloudtest::ok());
  m_scripted.script("GET /sessions", cloudtest::ok({{"sessions", "none"}}));
  m_scripted.script("GET /me/recovery-codes", cloudtest::ok({{"remaining", -1}, {"total", 2.5}}));
  EXPECT_EQ(shown(account::account_overview(m_app, "main")),
            R"({"devices":[],"recovery":{"generated_at":null,"remaining":0,"total":0},"sessions":[]})");
}

TEST_F(AccountOverview, AFailingRequestEndsIt) {
  // The failing reply is given while the other two are still held back; they are answered once
  // the command has already ended.
  auto gate = std::make_shared<std::promise<void>>();
  auto released = gate->get_future().share();
  m_cloud->set_transport([released](const cloud::Request& request) -> cloudtest::Answer {
    if (request.path == "/sessions") {
      return cloudtest::refused(500, "broken", "The sessions are out of reach.");
    }
    released.wait();
    return cloudtest::ok({{"devices", json::array()}, {"remaining", 1}});
  });
  EXPECT_EQ(shown(account::account_overview(m_app, "main")), "! The sessions are out of reach.");
  gate->set_value();
}

TEST_F(AccountOverview, CodesRevokesAndLinkRequests) {
  sign_in();
  struct case_t {
    std::string what;
    std::function<account::Answer()> run;
    std::string key;
    cloudtest::Answer reply;
    std::string answer;
    std::string action;
  };
  const auto& app = m_app;
  const std::vector<case_t> cases{
      {"new codes", [&] { return account::recovery_codes_new(app, "main"); }, "POST /me/recovery-codes",
       cloudtest::ok({{"codes", {"a", 1, "b", nullptr}}, {"generated_at", 1700000000}}),
       R"({"codes":["a","b"],"generated_at":1700000000})", "recovery-codes"},
      {"codes not a list", [&] { return account::recovery_codes_new(app, "main"); }, "POST /me/recovery-codes",
       cloudtest::ok({{"codes", "a"}}), R"({"codes":[],"generated_at":null})", "recovery-codes"},
      {"codes refused", [&] { return account::recovery_codes_new(app, "main"); }, "POST /me/recovery-codes",
       cloudtest::refused(403, "device_too_new", "This device is too new for that."),
       "! This device is too new for that.", "recovery-codes"},
      {"others revoked", [&] { return account::sessions_revoke_others(app, "main"); },
       "POST /sessions/revoke-others", cloudtest::ok({{"revoked", 3}}), R"({"revoked":3})", "revoke-sessions"},
      {"a negative count", [&] { return account::sessions_revoke_others(app, "main"); },
       "POST /sessions/revoke-others", cloudtest::ok({{"revoked", -3}}), R"({"revoked":0})", "revoke-sessions"},
      {"no count", [&] { return account::sessions_revoke_others(app, "main"); },
       "POST /sessions/revoke-others", cloudtest::Answer{cloud::Reply{204, ""}}, R"({"revoked":0})",
       "revoke-sessions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_scripted.clear();
    m_scripted.script(c.key, c.reply);
    EXPECT_EQ(shown(c.run()), c.answer);
    const auto calls = m_scripted.calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].key(), c.key);
    EXPECT_EQ(calls[0].body, json::object());
    EXPECT_EQ(calls[0].action, c.action);
  }

  // The link requests: not asked while the features are unknown or lack confirming.
  const std::string none = R"({"refused":[],"requests":[]})";
  m_scripted.clear();
  m_scripted.script("GET /devices/link-requests", cloudtest::ok({{"requests", {{{"id", "r-1"}}}}, {"refused", "x"}}));
  EXPECT_TRUE(m_cloud->has_feature("device_link_confirm"));
  EXPECT_EQ(shown(account::device_link_requests(m_app, "main")), none);
  m_scripted.script("GET /info", cloudtest::info({"device_switch"}));
  m_cloud->fetch_info();
  EXPECT_EQ(shown(account::device_link_requests(m_app, "main")), none);
  EXPECT_EQ(m_scripted.keys(), std::vector<std::string>{"GET /info"});
}

TEST_F(AccountOverview, LinkRequestsWhenTheCloudConfirms) {
  m_scripted.script("GET /info", cloudtest::info({"device_link_confirm"}));
  m_cloud->fetch_info();
  m_scripted.script("GET /devices/link-requests",
                    cloudtest::ok({{"requests", {{{"id", "r-1"}, {"extra", true}}}}, {"refused", "x"}}));
  EXPECT_EQ(shown(account::device_link_requests(m_app, "main")),
            R"({"refused":[],"requests":[{"extra":true,"id":"r-1"}]})");
  m_scripted.clear();
  m_scripted.script("GET /devices/link-requests", cloudtest::ok({{"refused", {{{"id", "r-2"}}}}}));
  EXPECT_EQ(shown(account::device_link_requests(m_app, "main")), R"({"refused":[{"id":"r-2"}],"requests":[]})");
}

TEST_F(AccountOverview, OnlyTheMainWindow) {
  sign_in();
  const std::vector<std::function<account::Answer(std::string_view)>> commands{
      [&](auto label) { return account::account_overview(m_app, label); },
      [&](auto label) { return account::account_export(m_app, label); },
      [&](auto label) { return account::recovery_codes_new(m_app, label); },
      [&](auto label) { return account::sessions_revoke_others(m_app, label); },
      [&](auto label) { return account::device_link_requests(m_app, label); },
  };
  for (const auto* label : {"squad-1", "indicator", ""}) {
    for (const auto& command : commands) {
      EXPECT_EQ(shown(command(label)), "! not allowed from this window") << label;
    }
  }
  EXPECT_TRUE(m_scripted.calls().empty());
}

TEST_F(AccountOverview, TheExportSortedIndentedAndOwnerOnly) {
  const auto home = m_fixture.home();
  std::filesystem::create_directories(home / "config");
  std::ofstream(home / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";

  m_scripted.script("GET /me/export", cloudtest::Answer{cloud::Reply{200, R"({"zeta": 1, "alpha": {"b": [true], "a": "caf\u00e9"}, "zeta": 2})"}});
  EXPECT_EQ(shown(account::account_export(m_app, "main")), "! You\u2019re not signed in.");
  EXPECT_TRUE(m_scripted.calls().empty());

  sign_in();
  const std::string expected = "{\n  \"alpha\": {\n    \"a\": \"caf\u00e9\",\n    \"b\": [\n      true\n    ]\n  },\n"
                               "  \"zeta\": 2\n}\n";
  for (const std::string file : {"kestrove-account-048213.json", "kestrove-account-048213 (2).json"}) {
    const auto answer = account::account_export(m_app, "main");
    ASSERT_TRUE(std::holds_alternative<json>(answer)) << shown(answer);
    const auto& saved = std::get<json>(answer);
    EXPECT_EQ(saved["file"], file);
    const std::string path = saved["path"];
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), expected);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }
  m_scripted.clear();
  m_scripted.script("GET /me/export", cloudtest::refused(429, "slow_down", "Try again in a minute."));
  EXPECT_EQ(shown(account::account_export(m_app, "main")), "! Try again in a minute.");
}

} // namespace overview_cases
