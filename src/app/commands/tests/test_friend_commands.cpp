// The friend commands against a scripted cloud (each request recorded with its body and
// step-up action) and a stand-in engine that serves guests and records their actions: when a
// change needs a proof, the grant object sent, the request sender's answers, removing a friend
// with their guests, and the one-tap "Always" of a squad watch request.

#include "commands/commands.h"
#include "commands/friends.h"

#include "account/ids.h"
#include "child_process.h"
#include "cloud/cloud.h"
#include "cloud/scripted_cloud.h"
#include "core/app_state.h"
#include "engine/engine.h"
#include "https_peer.h"
#include "logging/logging.h"
#include "shell/shell.h"
#include "shell_fixture.h"
#include "tls/tls.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::vector<const char*> grant_keys{"gamepad",       "keyboard",
                                          "mouse",         "keyboard_as_controller",
                                          "skip_approval", "watch_without_approval",
                                          "clip_without_approval", "point_draw"};

// A grant object from the names of the grants held; every other one false.
json grants(std::initializer_list<const char*> held) {
  json out = json::object();
  for (const char* key : grant_keys) {
    out[key] = false;
  }
  for (const char* key : held) {
    out[key] = true;
  }
  return out;
}

// The cached friend holding `held`.
cloud::Friend cached_friend(const std::string& id, const json& held) {
  cloud::Friend person;
  person.id = id;
  person.name = "Alder";
  auto& wire = person.permissions;
  wire.gamepad = held["gamepad"];
  wire.keyboard = held["keyboard"];
  wire.mouse = held["mouse"];
  wire.keyboard_as_controller = held["keyboard_as_controller"];
  wire.skip_approval = held["skip_approval"];
  wire.watch_without_approval = held["watch_without_approval"];
  wire.clip_without_approval = held["clip_without_approval"];
  wire.point_draw = held["point_draw"].get<bool>();
  return person;
}

// `friend_set_defaults` arguments for friend "482193".
json defaults_args(bool gamepad, bool keyboard, bool mouse, bool auto_approve) {
  return {{"friendId", "482193"},
          {"defaults", {{"gamepad", gamepad}, {"keyboard", keyboard}, {"mouse", mouse}}},
          {"autoApprove", auto_approve}};
}
json with(json args, const char* key, json value) {
  args[key] = std::move(value);
  return args;
}

TEST(FriendGrants, TheCachedGrantsAsTheCloudsObject) {
  for (const char* key : grant_keys) {
    const auto held = grants({key});
    EXPECT_EQ(commands::grant_object(cached_friend("1", held)), held) << key;
  }
}

TEST(FriendGrants, AProofExactlyWhenAGrantIsRaised) {
  struct case_t {
    const char* what;
    std::optional<json> current; // none: not in the cached list
    json args;
    json sent;
    bool raises;
  };
  const auto none = json::object();
  const std::vector<case_t> cases{
      {"gamepad turned on", grants({}), defaults_args(true, false, false, false),
       {{"gamepad", true}, {"keyboard", false}, {"mouse", false}, {"keyboard_as_controller", false},
        {"skip_approval", false}, {"watch_without_approval", false}},
       true},
      {"gamepad turned off", grants({"gamepad"}), defaults_args(false, false, false, false),
       {{"gamepad", false}, {"keyboard", false}, {"mouse", false}, {"keyboard_as_controller", false},
        {"skip_approval", false}, {"watch_without_approval", false}},
       false},
      {"held grants kept as they are, the cached ones carried", grants({"mouse", "keyboard_as_controller", "watch_without_approval", "clip_without_approval"}),
       defaults_args(false, false, true, false),
       {{"gamepad", false}, {"keyboard", false}, {"mouse", true}, {"keyboard_as_controller", true},
        {"skip_approval", false}, {"watch_without_approval", true}},
       false},
      {"only drawing turned on", grants({"gamepad"}),
       with(defaults_args(true, false, false, false), "coach", {{"point_draw", true}}),
       {{"gamepad", true}, {"keyboard", false}, {"mouse", false}, {"keyboard_as_controller", false},
        {"skip_approval", false}, {"watch_without_approval", false}, {"point_draw", true}},
       false},
      {"joining without approval turned on", grants({}), defaults_args(false, false, false, true),
       {{"gamepad", false}, {"keyboard", false}, {"mouse", false}, {"keyboard_as_controller", false},
        {"skip_approval", true}, {"watch_without_approval", false}},
       true},
      {"always watch turned on, clip off", grants({"clip_without_approval"}),
       with(defaults_args(false, false, false, false), "always", {{"watch", true}, {"clip", false}}),
       {{"gamepad", false}, {"keyboard", false}, {"mouse", false}, {"keyboard_as_controller", false},
        {"skip_approval", false}, {"watch_without_approval", true}, {"clip_without_approval", false}},
       true},
      {"always watch turned off, clip on", grants({"watch_without_approval"}),
       with(defaults_args(false, false, false, false), "always", {{"watch", false}, {"clip", true}}),
       {{"gamepad", false}, {"keyboard", false}, {"mouse", false}, {"keyboard_as_controller", false},
        {"skip_approval", false}, {"watch_without_approval", false}, {"clip_without_approval", true}},
       true},
      {"always with neither member keeps watching", grants({"watch_without_approval"}),
       with(defaults_args(false, false, false, false), "always", none),
       {{"gamepad", false}, {"keyboard", false}, {"mouse", false}, {"keyboard_as_controller", false},
        {"skip_approval", false}, {"watch_without_approval", true}},
       false},
      {"unknown friend, nothing granted", std::nullopt, defaults_args(false, false, false, false),
       {{"gamepad", false}, {"keyboard", false}, {"mouse", false}, {"keyboard_as_controller", false},
        {"skip_approval", false}, {"watch_without_approval", false}},
       false},
      {"unknown friend, drawing only", std::nullopt,
       with(defaults_args(false, false, false, false), "coach", {{"point_draw", true}}),
       {{"gamepad", false}, {"keyboard", false}, {"mouse", false}, {"keyboard_as_controller", false},
        {"skip_approval", false}, {"watch_without_approval", false}, {"point_draw", true}},
       false},
      {"unknown friend, the keyboard", std::nullopt, defaults_args(false, true, false, false),
       {{"gamepad", false}, {"keyboard", true}, {"mouse", false}, {"keyboard_as_controller", false},
        {"skip_approval", false}, {"watch_without_approval", false}},
       true},
      {"unknown friend, always watch", std::nullopt,
       with(defaults_args(false, false, false, false), "always", {{"watch", true}}),
       {{"gamepad", false}, {"keyboard", false}, {"mouse", false}, {"keyboard_as_controller", false},
        {"skip_approval", false}, {"watch_without_approval", true}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = commands::read_friend_defaults(c.args);
    ASSERT_TRUE(std::holds_alternative<commands::FriendDefaults>(read));
    const auto change = commands::grant_change(c.current, std::get<commands::FriendDefaults>(read));
    EXPECT_EQ(change.grants, c.sent);
    EXPECT_EQ(change.raises, c.raises);
  }
}

class FriendCommands : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_fixture.ok());
    m_fixture.pages["/index.html"] = "<!doctype html><title>Kestrove</title><p>main</p>";
    write_engine_state(json::object());
    auto engine = apptest::start_stand_in_engine(m_dir.path(), TF_GUEST_ENGINE, {state_file().string()});
    ASSERT_TRUE(engine);
    m_engine = std::move(engine->process);
    m_state->set_engine(apptest::link_to(*engine, m_dir.path()));

    m_scripted.install(*m_cloud);
    cloud::AccountSnapshot account;
    account.account = cloud::AccountRef{"716253", "Fen"};
    account.friends = cloud::FriendsResponse{};
    m_cloud->set_account_snapshot(account);
    webshell::Builder builder;
    builder.invoke_handler(commands::invoke_handler);
    m_app = m_fixture.build(builder);
    m_app->manage(m_cloud);
    m_app->manage(m_shell);
    m_app->manage(m_state);
    // After the app is built, so that the warnings land in a file the test reads.
    logging::Settings settings;
    settings.to_stdout = false;
    settings.file_path = (m_dir.path() / "app.log").string();
    ASSERT_EQ(logging::configure(settings), "");
  }
  void TearDown() override { logging::reset(); }

  std::filesystem::path state_file() const { return m_dir.path() / "engine.json"; }
  void write_engine_state(const json& state) {
    std::ofstream(state_file().string() + ".tmp") << state;
    std::filesystem::rename(state_file().string() + ".tmp", state_file());
  }

  // The answer as its JSON text, or "! " and the text shown.
  std::string run(const std::string& command, const json& args, const char* label = "main") {
    const auto answer = commands::friend_command(*m_app, command, label, args);
    const auto* text = std::get_if<std::string>(&answer);
    return text ? "! " + *text : std::get<json>(answer).dump();
  }

  // The engine's POSTs since the last look: [path, body] pairs.
  json engine_calls() {
    auto seen = m_state->engine()->request("GET", "/calls");
    json out = json::array();
    if (const auto* list = std::get_if<json>(&seen)) {
      for (const auto& call : *list) {
        out.push_back({call["path"], call["body"]});
      }
    }
    return out;
  }

  // The cached friend "482193" holding `held`.
  void cache_friend(const json& held) {
    m_cloud->edit_account([&](cloud::AccountSnapshot& account) {
      account.friends->friends = {cached_friend("482193", held)};
    });
  }

  std::string log_text() const {
    std::ifstream in(m_dir.path() / "app.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  test::temp_dir_t m_dir;
  shelltest::ShellFixture m_fixture;
  std::unique_ptr<test::child_process_t> m_engine;
  cloudtest::ScriptedCloud m_scripted;
  std::shared_ptr<cloud::Cloud> m_cloud = std::make_shared<cloud::Cloud>(
      "https://cloud.test", nullptr,
      std::make_shared<cloud::DeviceKey>(cloud::DeviceKey::Seed{7}), "Fen-PC");
  std::shared_ptr<core::AppState> m_state = std::make_shared<core::AppState>();
  std::shared_ptr<shell::Shell> m_shell =
      std::make_shared<shell::Shell>(shell::StoredPrefs{}, m_dir.path() / "prefs.json");
  std::optional<webshell::App> m_app;
};

TEST_F(FriendCommands, SettingAFriendsRightsSendsTheGrantObject) {
  struct case_t {
    const char* what;
    std::optional<json> cached;
    json args;
    std::string action; // of the PUT's proof
  };
  const std::vector<case_t> cases{
      {"gamepad from false to true", grants({"point_draw"}), defaults_args(true, false, false, false),
       "friend-permissions"},
      {"gamepad from true to false", grants({"gamepad"}), defaults_args(false, false, false, false), ""},
      {"only the coach's drawing", grants({"gamepad"}),
       with(defaults_args(true, false, false, false), "coach", {{"point_draw", true}}), ""},
      {"a friend not in the list", std::nullopt, defaults_args(false, false, true, false),
       "friend-permissions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_cloud->edit_account([](cloud::AccountSnapshot& account) { account.friends->friends.clear(); });
    if (c.cached) {
      cache_friend(*c.cached);
    }
    m_scripted.clear();
    m_scripted.script("PUT /friends/482193/permissions", cloudtest::ok());
    m_scripted.script("GET /friends",
                      cloudtest::ok({{"friends", json::array({{{"id", "482193"},
                                                               {"name", "Alder"},
                                                               {"online", true},
                                                               {"since", 1700000000},
                                                               {"permissions", grants({"mouse"})}}})},
                                     {"incoming", json::array()},
                                     {"outgoing", json::array()}}));
    EXPECT_EQ(run("friend_set_defaults", c.args), "null");
    EXPECT_EQ(m_scripted.keys(),
              (std::vector<std::string>{"PUT /friends/482193/permissions", "GET /friends"}));
    const auto put = m_scripted.calls().front();
    EXPECT_EQ(put.action, c.action);
    const auto read = commands::read_friend_defaults(c.args);
    EXPECT_EQ(put.body, commands::grant_change(c.cached, std::get<commands::FriendDefaults>(read)).grants);
    // The list read again is the one the page sees.
    const auto lists = m_cloud->account_snapshot().friends;
    ASSERT_TRUE(lists && lists->friends.size() == 1);
    EXPECT_TRUE(lists->friends[0].grants().mouse);
  }

  // A refused change is the answer; the list is not read again.
  m_scripted.clear();
  m_scripted.script("PUT /friends/482193/permissions",
                    cloudtest::refused(403, "device_too_new", "This device is too new for that."));
  EXPECT_EQ(run("friend_set_defaults", defaults_args(true, false, false, false)),
            "! This device is too new for that.");
  EXPECT_EQ(m_scripted.keys(), (std::vector<std::string>{"PUT /friends/482193/permissions"}));
}

TEST_F(FriendCommands, MalformedRightsAreRefusedBeforeAnyRequest) {
  const std::string prefix = "! invalid args `";
  const std::string command = "` for command `friend_set_defaults`: ";
  const json no_mouse = {{"gamepad", true}, {"keyboard", false}};
  const json text_mouse = {{"gamepad", true}, {"keyboard", false}, {"mouse", "yes"}};
  const std::vector<std::pair<json, std::string>> cases{
      {with(defaults_args(true, false, false, false), "defaults", no_mouse),
       prefix + "defaults" + command + "missing field `mouse`"},
      {with(defaults_args(true, false, false, false), "defaults", text_mouse),
       prefix + "defaults" + command + "invalid type for `mouse`, expected a boolean"},
      {with(defaults_args(true, false, false, false), "coach", json::object()),
       prefix + "coach" + command + "missing field `point_draw`"},
      {with(defaults_args(true, false, false, false), "coach", {{"point_draw", nullptr}}),
       prefix + "coach" + command + "invalid type for `point_draw`, expected a boolean"},
      {with(defaults_args(true, false, false, false), "always", {{"clip", 1}}),
       prefix + "always" + command + "invalid type for `clip`, expected a boolean"},
  };
  for (const auto& [args, answer] : cases) {
    SCOPED_TRACE(args.dump());
    m_scripted.clear();
    EXPECT_EQ(run("friend_set_defaults", args), answer);
    EXPECT_TRUE(m_scripted.calls().empty());
  }
  // The friend's id passes the cloud identifier check first.
  for (const std::string& id : std::vector<std::string>{"", "a/b", "48 2193", std::string(129, 'a')}) {
    m_scripted.clear();
    EXPECT_EQ(run("friend_set_defaults", with(defaults_args(true, false, false, false), "friendId", id)),
              "! " + account::check_cloud_id(id)->message)
        << id;
    EXPECT_TRUE(m_scripted.calls().empty());
  }
}

TEST_F(FriendCommands, SendingAFriendRequest) {
  struct case_t {
    std::string query;
    std::string to; // as sent
    std::optional<json> request; // the reply's "request"
    json answer;
  };
  const json named = {{"id", "482193"}, {"name", "Alder"}};
  const std::vector<case_t> cases{
      {"#482193", "482193", json{{"id", "r-1"}, {"to", named}}, {{"to", named}}},
      {" 482193\t", "482193", std::nullopt, {{"to", {{"id", "482193"}, {"name", "482193"}}}}},
      {"  Alder Fen \n", "Alder Fen", std::nullopt, {{"to", {{"id", "Alder Fen"}, {"name", "Alder Fen"}}}}},
      {"#082193", "#082193", json{{"to", "anything"}}, {{"to", "anything"}}},
      {"012345", "012345", std::nullopt, {{"to", {{"id", "012345"}, {"name", "012345"}}}}},
      {"   ", "", json{{"id", "r-2"}}, {{"to", {{"id", ""}, {"name", ""}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    m_scripted.clear();
    m_scripted.script("POST /friends/requests",
                      cloudtest::ok(c.request ? json{{"request", *c.request}} : json::object()));
    EXPECT_EQ(run("friend_request_send", {{"query", c.query}}), c.answer.dump());
    const auto calls = m_scripted.calls();
    ASSERT_EQ(m_scripted.keys(),
              (std::vector<std::string>{"POST /friends/requests", "GET /friends"}));
    EXPECT_EQ(calls[0].body, (json{{"to", c.to}}));
    EXPECT_EQ(calls[0].action, "");
  }
  m_scripted.clear();
  m_scripted.script("POST /friends/requests",
                    cloudtest::refused(404, "no_such_account", "Nobody has that ID."));
  EXPECT_EQ(run("friend_request_send", {{"query", "#482193"}}), "! Nobody has that ID.");
  EXPECT_EQ(m_scripted.keys(), (std::vector<std::string>{"POST /friends/requests"}));
}

TEST_F(FriendCommands, AnsweringRequestsWithEachIdAsOneSegment) {
  struct case_t {
    std::string command;
    json args;
    std::string key;
    json body;
  };
  const std::vector<case_t> cases{
      {"friend_request_accept", {{"requestId", "r-1"}}, "POST /friends/requests/r-1/accept", json::object()},
      {"friend_request_decline", {{"requestId", "a/../b?c#d"}},
       "POST /friends/requests/a%2F..%2Fb%3Fc%23d/decline", json::object()},
      {"friend_request_cancel", {{"requestId", "r/2"}}, "DELETE /friends/requests/r%2F2", nullptr},
      {"friend_remove", {{"friendId", "f?x#y/z"}}, "DELETE /friends/f%3Fx%23y%2Fz", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    m_scripted.clear();
    m_scripted.script(c.key, cloudtest::ok());
    EXPECT_EQ(run(c.command, c.args), "null");
    ASSERT_EQ(m_scripted.keys(), (std::vector<std::string>{c.key, "GET /friends"}));
    EXPECT_EQ(m_scripted.calls()[0].body, c.body);

    // The cloud's refusal is the answer, and the list is not read again.
    m_scripted.clear();
    m_scripted.script(c.key, cloud::offline("test"));
    EXPECT_EQ(run(c.command, c.args), "! Can't reach Kestrove Cloud \u00b7 check your internet");
    EXPECT_EQ(m_scripted.keys(), (std::vector<std::string>{c.key}));
  }
}

TEST_F(FriendCommands, RemovingAFriendEndsTheirGuestsOnlyOnceTheCloudAgreed) {
  const std::string pine(32, 'a'), reed(32, 'b'), sage(32, 'c');
  const json guests = json::array({
      {{"id", pine}, {"state", "admitted"}, {"friend_id", "482193"}},
      {{"id", sage}, {"state", "admitted"}, {"friend_id", "553311"}},
      {{"id", 7}, {"state", "admitted"}, {"friend_id", "482193"}},
      {{"id", "ffff"}, {"state", "pending"}},
      {{"id", reed}, {"state", "pending"}, {"friend_id", "482193"}},
  });
  m_shell->set_engine_status(json{{"guests", guests}}, 0);
  const json kick = {{"action", "kick"}};
  const json unpair = {"/api/tallowfen/players/unpair", {{"cloud_id", "482193"}}};

  m_scripted.script("DELETE /friends/482193", cloudtest::refused(409, "busy", "Try again."));
  EXPECT_EQ(run("friend_remove", {{"friendId", "482193"}}), "! Try again.");
  EXPECT_EQ(engine_calls(), json::array());

  m_scripted.clear();
  m_scripted.script("DELETE /friends/482193", cloudtest::ok());
  EXPECT_EQ(run("friend_remove", {{"friendId", "482193"}}), "null");
  EXPECT_EQ(engine_calls(), (json::array({{"/api/tallowfen/guests/" + pine, kick},
                                          {"/api/tallowfen/guests/" + reed, kick},
                                          unpair})));
  EXPECT_EQ(m_scripted.keys(), (std::vector<std::string>{"DELETE /friends/482193", "GET /friends"}));

  // A refused kick and a failed unpair change nothing in the answer; the unpair is logged.
  write_engine_state({{"refuse", json::array({pine})}, {"unpair_error", "no such player"}});
  EXPECT_EQ(run("friend_remove", {{"friendId", "482193"}}), "null");
  EXPECT_EQ(engine_calls().size(), 3U);
  EXPECT_NE(log_text().find("[tallowfen_app_lib::shell][WARN] could not unpair 482193's Player: "
                            "no such player"),
            std::string::npos)
      << log_text();
}

TEST_F(FriendCommands, AlwaysLetThisFriendWatch) {
  const json kept = {{"gamepad", true}, {"watch_without_approval", true}, {"future_grant", "x"}};
  const json listed = {{"friends", json::array({{{"id", 482193}, {"permissions", grants({})}},
                                                {{"id", "553311"}, {"permissions", "none"}},
                                                {{"id", "482193"}, {"permissions", kept}}})}};
  struct case_t {
    const char* label;
    std::string id;
    std::string answer;
    std::vector<std::string> keys;
  };
  const std::vector<case_t> cases{
      {"squad-1", "482193", "! Not allowed from this window", {}},
      {"main", "a/b", "! Invalid squad identifier", {}},
      {"main", "48 21", "! Invalid squad identifier", {}},
      {"main", "", "! Invalid squad identifier", {}},
      {"main", "770011", "! This person is not a friend", {"GET /friends"}},
      {"main", "553311", "! This person is not a friend", {"GET /friends"}},
      {"main", "482193", "null", {"GET /friends", "PUT /friends/482193/permissions"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + (" " + c.id));
    m_scripted.clear();
    m_scripted.script("GET /friends", cloudtest::ok(listed));
    m_scripted.script("PUT /friends/482193/permissions", cloudtest::ok());
    EXPECT_EQ(run("watch_always", {{"friendId", c.id}}, c.label), c.answer);
    EXPECT_EQ(m_scripted.keys(), c.keys);
  }
  // Already allowed, it is still sent with a proof, every other member as the cloud had it.
  const auto put = m_scripted.calls_to("PUT /friends/482193/permissions");
  ASSERT_EQ(put.size(), 1U);
  EXPECT_EQ(put[0].body, kept);
  EXPECT_EQ(put[0].action, "friend-permissions");

  m_scripted.clear();
  m_scripted.script("GET /friends", cloudtest::ok(listed));
  m_scripted.script("PUT /friends/482193/permissions",
                    cloudtest::refused(401, "unauthorized", "Kestrove Cloud didn't accept this device."));
  // The refusal is heard again after a new sign-in.
  m_scripted.script("POST /session",
                    cloudtest::ok({{"token", "t-2"}, {"expires_in", 3600},
                                   {"account", {{"id", "716253"}, {"name", "Fen"}, {"created_at", 1}}}}));
  EXPECT_EQ(run("watch_always", {{"friendId", "482193"}}), "! Kestrove Cloud didn't accept this device.");
}

TEST_F(FriendCommands, ThePageReachesTheBodies) {
  webshell::WindowOptions options;
  options.label = "main";
  options.url = webshell::app_url("index.html");
  const auto main = m_fixture.open(options);
  ASSERT_TRUE(main);
  const auto invoke = [&](const std::string& command, const json& args) {
    const auto result = shelltest::eval(
        *main, "try { return {ok: await window.__TALLOWFEN_IPC__.invoke(" + json(command).dump() +
                   ", " + args.dump() + ")}; } catch (e) { return {error: String(e)}; }");
    return result.json ? json::parse(*result.json) : json{{"eval", result.error.value_or("")}};
  };
  m_scripted.script("POST /friends/requests/r-1/accept", cloudtest::ok());
  EXPECT_EQ(invoke("friend_request_accept", {{"requestId", "r-1"}}), (json{{"ok", nullptr}}));
  m_scripted.clear();
  EXPECT_EQ(invoke("friend_set_defaults",
                   with(defaults_args(true, false, false, false), "defaults", {{"gamepad", true}, {"keyboard", true}})),
            (json{{"error", "invalid args `defaults` for command `friend_set_defaults`: missing field `mouse`"}}));
  EXPECT_EQ(invoke("watch_always", {{"friendId", "a/b"}}), (json{{"error", "Invalid squad identifier"}}));
  EXPECT_TRUE(m_scripted.calls().empty());
}

} // namespace
