// The guest commands through the real bridge under Xvfb against a stand-in engine that serves
// a guest list and records every guest action: the action bodies and routes, the
// one-controller rule's moves ("demoted"), the revision count ("rev") and each refusal.

#include "commands/commands.h"
#include "commands/guests.h"

#include "child_process.h"
#include "core/app_state.h"
#include "engine/engine.h"
#include "host/guest_actions.h"
#include "https_peer.h"
#include "shell/hooks.h"
#include "shell/shell.h"
#include "shell_fixture.h"
#include "tls/tls.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string pine(32, 'a'), reed(32, 'b'), sage(32, 'c'), fen(32, 'd'), ivy(32, 'e'),
    stranger(32, 'f');

json rights(bool gamepad, bool keyboard, bool mouse, bool keyboard_as_controller) {
  return {{"gamepad", gamepad},
          {"keyboard", keyboard},
          {"mouse", mouse},
          {"keyboard_as_controller", keyboard_as_controller}};
}
const json view_only = rights(false, false, false, false);
const json controller = rights(true, false, false, true);

// The engine's list: two connected guests with input (one only through the keyboard as a
// controller), one connected guest without input who asks for keyboard and mouse, a waiting
// stranger and a waiting friend, both with input rights.
json engine_guests() {
  return json::array({
      {{"id", pine},
       {"name", "Pine"},
       {"state", "admitted"},
       {"permissions", rights(true, false, false, false)}},
      {{"id", reed},
       {"name", "Reed"},
       {"state", "admitted"},
       {"permissions", rights(false, false, false, true)}},
      {{"id", ivy},
       {"name", "Ivy"},
       {"state", "admitted"},
       {"permissions", view_only},
       {"request", {{"permissions", rights(false, true, true, false)}, {"since", 5}}}},
      {{"id", sage},
       {"name", "Sage"},
       {"state", "pending"},
       {"permissions", rights(true, true, true, false)}},
      {{"id", fen},
       {"name", "Fen"},
       {"state", "pending"},
       {"cloud_id", "friend-7"},
       {"permissions", rights(true, false, false, false)}},
  });
}

json demoted(const std::string& id, const std::string& name, const json& had) {
  return {{"id", id}, {"name", name}, {"permissions", had}};
}
json set_to(const json& given) {
  return {{"action", "set_permissions"}, {"permissions", given}};
}
json action(const char* name) {
  return {{"action", name}};
}

struct sent_t {
  std::string id; // as it must reach the route
  json body;
};

class GuestCommands : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_fixture.ok());
    m_fixture.pages["/index.html"] = "<!doctype html><title>Kestrove</title><p>main</p>";
    m_fixture.pages["/other.html"] = "<!doctype html><title>Other</title><p>other</p>";
    serve({});
    auto engine = apptest::start_stand_in_engine(m_dir.path(), TF_GUEST_ENGINE, {state_file().string()});
    ASSERT_TRUE(engine);
    m_engine = std::move(engine->process);
    m_state->set_engine(apptest::link_to(*engine, m_dir.path()));
    webshell::Builder builder;
    builder.invoke_handler(commands::invoke_handler);
    m_app = m_fixture.build(builder);
    m_app->manage(m_shell);
    m_app->manage(m_state);
    shell::install_shell_hooks(*m_app);
    webshell::WindowOptions options;
    options.label = "main";
    options.url = webshell::app_url("index.html");
    m_main = m_fixture.open(options);
    ASSERT_TRUE(m_main);
  }

  std::filesystem::path state_file() const { return m_dir.path() / "guests.json"; }

  // The engine lists `guests` and refuses every action for the ids in `refuse`; the shell's
  // cached list is then read from it, as the status poll does.
  void serve(const json& guests, const std::vector<std::string>& refuse = {}) {
    std::ofstream(state_file().string() + ".tmp") << json{{"guests", guests}, {"refuse", refuse}};
    std::filesystem::rename(state_file().string() + ".tmp", state_file());
    if (const auto link = m_state->engine()) {
      auto listed = link->request("GET", "/api/tallowfen/guests");
      ASSERT_TRUE(std::holds_alternative<json>(listed));
      m_shell->set_engine_status(std::get<json>(listed), m_shell->guests_rev);
    }
  }

  void one_controller(bool on) {
    auto prefs = m_shell->prefs();
    prefs.one_controller = on;
    ASSERT_EQ(m_shell->save_prefs(prefs), "");
  }

  // The command's answer as {"ok": value} or {"error": text}.
  json invoke(const webshell::Window& window, const std::string& command, const json& args) {
    const auto result = shelltest::eval(
        window, "try { return {ok: await window.__TALLOWFEN_IPC__.invoke(" + json(command).dump() +
                    ", " + args.dump() + ")}; } catch (e) { return {error: String(e)}; }");
    return result.json ? json::parse(*result.json) : json{{"eval", result.error.value_or("")}};
  }

  // The guest actions the engine received since the last look.
  std::vector<sent_t> sent() {
    std::vector<sent_t> out;
    auto seen = m_state->engine()->request("GET", "/calls");
    if (const auto* list = std::get_if<json>(&seen)) {
      for (const auto& call : *list) {
        const std::string path = call["path"];
        const std::string prefix = "/api/tallowfen/guests/";
        out.push_back(
            {path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : "?" + path, call["body"]});
      }
    }
    return out;
  }

  test::temp_dir_t m_dir;
  shelltest::ShellFixture m_fixture;
  std::unique_ptr<test::child_process_t> m_engine;
  std::shared_ptr<core::AppState> m_state = std::make_shared<core::AppState>();
  std::shared_ptr<shell::Shell> m_shell =
      std::make_shared<shell::Shell>(shell::StoredPrefs{}, m_dir.path() / "prefs.json");
  std::optional<webshell::App> m_app;
  std::optional<webshell::Window> m_main;
};

std::string describe(const std::vector<sent_t>& sent) {
  json out = json::array();
  for (const auto& s : sent) {
    out.push_back({s.id, s.body});
  }
  return out.dump();
}

TEST_F(GuestCommands, ActionsDemotionsRevisionsAndRefusals) {
  struct case_t {
    const char* what;
    bool rule;
    std::vector<std::string> refuse;
    std::string command;
    json args;
    json answer; // without "rev" for a success; a text for an error
    std::vector<sent_t> sent;
  };
  const json moved_both = json::array({demoted(pine, "Pine", rights(true, false, false, false)),
                                       demoted(reed, "Reed", rights(false, false, false, true))});
  const json none = json::array();
  std::string upper_pine(32, 'A');
  const std::vector<case_t> cases{
      {"input to one moves every other connected guest with input, none waiting",
       true,
       {},
       "guest_set_permissions",
       {{"guestId", ivy}, {"permissions", controller}},
       {{"demoted", moved_both}},
       {{ivy, set_to(controller)}, {pine, set_to(view_only)}, {reed, set_to(view_only)}}},
      {"the rule off moves nobody",
       false,
       {},
       "guest_set_permissions",
       {{"guestId", ivy}, {"permissions", controller}},
       {{"demoted", none}},
       {{ivy, set_to(controller)}}},
      {"no input given moves nobody",
       true,
       {},
       "guest_set_permissions",
       {{"guestId", ivy}, {"permissions", view_only}},
       {{"demoted", none}},
       {{ivy, set_to(view_only)}}},
      {"an upper-case id reaches the route in lower case and keeps its own input",
       true,
       {},
       "guest_set_permissions",
       {{"guestId", upper_pine}, {"permissions", controller}},
       {{"demoted", json::array({demoted(reed, "Reed", rights(false, false, false, true))})}},
       {{pine, set_to(controller)}, {reed, set_to(view_only)}}},
      {"other keys of the rights are not sent",
       false,
       {},
       "guest_set_permissions",
       {{"guestId", ivy},
        {"permissions",
         {{"gamepad", false},
          {"keyboard", true},
          {"mouse", false},
          {"keyboard_as_controller", false},
          {"clip", true}}}},
       {{"demoted", none}},
       {{ivy, set_to(rights(false, true, false, false))}}},
      {"a guest the engine will not move is left out",
       true,
       {reed},
       "guest_set_permissions",
       {{"guestId", ivy}, {"permissions", controller}},
       {{"demoted", json::array({demoted(pine, "Pine", rights(true, false, false, false))})}},
       {{ivy, set_to(controller)}, {pine, set_to(view_only)}, {reed, set_to(view_only)}}},
      {"a refused main action moves nobody",
       true,
       {ivy},
       "guest_set_permissions",
       {{"guestId", ivy}, {"permissions", controller}},
       "No such guest",
       {{ivy, set_to(controller)}}},
      {"a missing right is the argument's error",
       true,
       {},
       "guest_set_permissions",
       {{"guestId", ivy},
        {"permissions", {{"gamepad", true}, {"keyboard", true}, {"mouse", true}}}},
       "invalid args `permissions` for command `guest_set_permissions`: missing field "
       "`keyboard_as_controller`",
       {}},
      {"a waiting friend comes in with its own rights",
       true,
       {},
       "guest_answer",
       {{"guestId", fen}, {"accept", true}},
       {{"demoted", moved_both}},
       {{fen, {{"action", "allow"}, {"permissions", rights(true, false, false, false)}}},
        {pine, set_to(view_only)},
        {reed, set_to(view_only)}}},
      {"a waiting stranger comes in view only",
       true,
       {},
       "guest_answer",
       {{"guestId", sage}, {"accept", true}},
       {{"demoted", none}},
       {{sage, {{"action", "allow"}, {"permissions", view_only}}}}},
      {"rights given on admission are sent as they came",
       true,
       {},
       "guest_answer",
       {{"guestId", sage}, {"accept", true}, {"permissions", {{"keyboard", true}}}},
       {{"demoted", moved_both}},
       {{sage, {{"action", "allow"}, {"permissions", {{"keyboard", true}}}}},
        {pine, set_to(view_only)},
        {reed, set_to(view_only)}}},
      {"a refusal moves nobody",
       true,
       {},
       "guest_answer",
       {{"guestId", sage}, {"accept", false}},
       {{"demoted", none}},
       {{sage, action("deny")}}},
      {"admitting a guest no longer listed sends nothing",
       true,
       {},
       "guest_answer",
       {{"guestId", stranger}, {"accept", true}},
       "That request is gone.",
       {}},
      {"a granted request moves the others",
       true,
       {},
       "guest_answer_control",
       {{"guestId", ivy}, {"accept", true}},
       {{"demoted", moved_both}},
       {{ivy, action("grant_request")}, {pine, set_to(view_only)}, {reed, set_to(view_only)}}},
      {"a refused request moves nobody",
       true,
       {},
       "guest_answer_control",
       {{"guestId", ivy}, {"accept", false}},
       {{"demoted", none}},
       {{ivy, action("deny_request")}}},
      {"granting without an open request moves nobody",
       true,
       {},
       "guest_answer_control",
       {{"guestId", pine}, {"accept", true}},
       {{"demoted", none}},
       {{pine, action("grant_request")}}},
      {"the drawing right alone",
       true,
       {},
       "guest_set_coach",
       {{"guestId", ivy}, {"pointDraw", false}},
       json::object(),
       {{ivy, set_to({{"point_draw", false}})}}},
      {"no drawing right given",
       true,
       {},
       "guest_set_coach",
       {{"guestId", ivy}},
       "Nothing to change.",
       {}},
      {"a null drawing right",
       true,
       {},
       "guest_set_coach",
       {{"guestId", ivy}, {"pointDraw", nullptr}},
       "Nothing to change.",
       {}},
      {"a pointing request refused",
       true,
       {},
       "guest_dismiss_draw",
       {{"guestId", ivy}},
       json::object(),
       {{ivy, action("dismiss_draw")}}},
      {"a guest removed",
       true,
       {},
       "guest_kick",
       {{"guestId", pine}},
       json::object(),
       {{pine, action("kick")}}},
      {"the engine's refusal is the answer",
       true,
       {pine},
       "guest_kick",
       {{"guestId", pine}},
       "No such guest",
       {{pine, action("kick")}}},
      {"an id of 31 characters",
       true,
       {},
       "guest_kick",
       {{"guestId", pine.substr(1)}},
       "Unknown guest.",
       {}},
      {"an id that is not hexadecimal",
       true,
       {},
       "guest_answer_control",
       {{"guestId", std::string(32, 'g')}, {"accept", true}},
       "Unknown guest.",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    one_controller(c.rule);
    serve(engine_guests(), c.refuse);
    const auto before = m_shell->guests_rev.load();
    const auto answer = invoke(*m_main, c.command, c.args);
    const auto seen = sent();
    EXPECT_EQ(describe(seen), describe(c.sent));
    if (c.answer.is_string()) {
      EXPECT_EQ(answer, json({{"error", c.answer}}));
    } else {
      ASSERT_TRUE(answer.contains("ok")) << answer;
      json rest = answer["ok"];
      ASSERT_TRUE(rest.contains("rev")) << answer;
      // Read after the command's own requests, each of which counted.
      EXPECT_EQ(rest["rev"], m_shell->guests_rev.load());
      EXPECT_GE(rest["rev"].get<std::uint64_t>(), before + c.sent.size());
      rest.erase("rev");
      EXPECT_EQ(rest, c.answer);
    }
    if (c.sent.empty()) {
      EXPECT_EQ(m_shell->guests_rev.load(), before);
    } else {
      EXPECT_GT(m_shell->guests_rev.load(), before);
    }
  }
  // The page matches answers to the shell state by the same count.
  EXPECT_EQ(invoke(*m_main, "shell_state", json::object())["ok"]["guests_rev"],
            m_shell->guests_rev.load());
}

// The host's answers from a notification take the Shell's own answers: a granted control
// request moves the others under the one-controller rule, an admitted friend comes in with its
// own rights and moves them too, a refusal moves nobody.
TEST_F(GuestCommands, NotificationAnswersTakeTheSameRule) {
  one_controller(true);
    serve(engine_guests());
  sent();
  host::answer_from_notification(*m_app, ivy, true, true);
  EXPECT_EQ(describe(sent()), describe({{ivy, action("grant_request")},
                                        {pine, set_to(view_only)},
                                        {reed, set_to(view_only)}}));
  host::answer_from_notification(*m_app, fen, false, true);
  EXPECT_EQ(describe(sent()),
            describe({{fen, {{"action", "allow"}, {"permissions", rights(true, false, false, false)}}},
                      {pine, set_to(view_only)},
                      {reed, set_to(view_only)}}));
  host::answer_from_notification(*m_app, sage, false, false);
  EXPECT_EQ(describe(sent()), describe({{sage, action("deny")}}));
}

TEST_F(GuestCommands, OnlyTheMainWindowAndOnlyWithAnEngine) {
  one_controller(true);
  serve(engine_guests());
  webshell::WindowOptions options;
  options.label = "other";
  options.url = webshell::app_url("other.html");
  const auto other = m_fixture.open(options);
  ASSERT_TRUE(other);
  const std::vector<std::pair<std::string, json>> calls{
      {"guest_answer", {{"guestId", sage}, {"accept", true}}},
      {"guest_answer_control", {{"guestId", ivy}, {"accept", true}}},
      {"guest_set_permissions", {{"guestId", ivy}, {"permissions", controller}}},
      {"guest_set_coach", {{"guestId", ivy}, {"pointDraw", true}}},
      {"guest_dismiss_draw", {{"guestId", ivy}}},
      {"guest_kick", {{"guestId", ivy}}},
  };
  for (const auto& [command, args] : calls) {
    EXPECT_EQ(invoke(*other, command, args), json({{"error", "not allowed from this window"}}))
        << command;
  }
  m_state->set_engine(nullptr);
  for (const auto& [command, args] : calls) {
    EXPECT_EQ(invoke(*m_main, command, args), json({{"error", "Kestrove isn't running."}}))
        << command;
  }
  EXPECT_EQ(m_shell->guests_rev.load(), 0u);
}

// The rights argument read from the page's own text, where a key named twice still shows.
TEST(GuestPermissions, EachInputRightOnceAndABoolean) {
  const std::string prefix = "invalid args `permissions` for command `guest_set_permissions`: ";
  const std::vector<std::pair<std::string, json>> cases{
      {R"({"guestId":"x","permissions":{"mouse":true,"keyboard_as_controller":false,"keyboard":false,"gamepad":true,"point_draw":true}})",
       rights(true, false, true, false)},
      {R"({"permissions":{"gamepad":true,"keyboard":true,"mouse":true,"keyboard_as_controller":true,"gamepad":false}})",
       prefix + "duplicate field `gamepad`"},
      {R"({"permissions":{"gamepad":true,"keyboard":true,"keyboard_as_controller":true}})",
       prefix + "missing field `mouse`"},
      {R"({"permissions":{"gamepad":"yes","keyboard":true,"mouse":true,"keyboard_as_controller":true}})",
       prefix + "invalid type for `gamepad`, expected a boolean"},
      {R"({"permissions":{"gamepad":null,"keyboard":true,"mouse":true,"keyboard_as_controller":true}})",
       prefix + "invalid type for `gamepad`, expected a boolean"},
  };
  for (const auto& [text, expected] : cases) {
    const auto read = commands::read_permissions(text);
    const json got = std::holds_alternative<json>(read) ? std::get<json>(read)
                                                        : json(std::get<std::string>(read));
    EXPECT_EQ(got, expected) << text;
  }
}

} // namespace
