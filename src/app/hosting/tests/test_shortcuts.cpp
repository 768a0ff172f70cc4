// Control+F1 and Control+F3 as the host presses them under Xvfb: grabbed only while someone is
// connected or waiting, one accept-all per press (oldest first, the one-controller plan) and
// the kick-all with their notifications; and the kick-all's other outcomes.

#include "hosting/actions.h"

#include "shortcut_fixture.h"
#include "unix_time.h"

#include <chrono>

namespace {

using namespace shortcuttest;

const webshell::Shortcut accept_keys{webshell::Shortcut::control, "F1"};
const webshell::Shortcut kick_keys{webshell::Shortcut::control, "F3"};

using hostingtest::unix_now;

const std::string oldest(32, '1'), middle_upper = std::string(32, 'A'), latest(32, '3'),
                  watcher(32, '4');
const std::string middle = std::string(32, 'a');
const std::string view_only =
    R"({"gamepad":false,"keyboard":false,"keyboard_as_controller":false,"mouse":false})";

using HostShortcuts = ShortcutFixture;

TEST_F(HostShortcuts, AcceptAllAndKickAllFollowTheKeysWhileSomeoneIsThere) {
  const auto keys = m_app.plugin<webshell::GlobalShortcut>();
  ASSERT_TRUE(keys);
  // Nobody there: nothing is grabbed.
  list(nlohmann::json::array());
  tick();
  ASSERT_TRUE(linked());
  EXPECT_FALSE(keys->is_registered(accept_keys));

  // Three waiting (listed out of order; the middle one's id in upper case) and one watching.
  // Two waiting friends bring input rights: with one controller only the oldest keeps them.
  const auto now = unix_now();
  list({{{"id", middle_upper},
         {"name", "Moss"},
         {"state", "pending"},
         {"since", now + 30},
         {"cloud_id", "friend-2"},
         {"permissions", {{"keyboard", true}, {"mouse", true}}}},
        {{"id", latest}, {"name", "Fern"}, {"state", "pending"}},
        {{"id", oldest},
         {"name", "Wren"},
         {"state", "pending"},
         {"since", now + 10},
         {"cloud_id", "friend-1"},
         {"permissions", {{"gamepad", true}}}},
        {{"id", watcher}, {"name", "Ash"}, {"state", "admitted"}, {"intent", "watch"}}},
       {{"POST /api/tallowfen/guests/" + oldest, {200, "{}"}},
        {"POST /api/tallowfen/guests/" + middle, {200, "{}"}},
        {"POST /api/tallowfen/guests/" + latest, {200, "{}"}},
        {"POST /api/tallowfen/guests/bulk", {200, R"({"count": 1})"}}});
  tick();
  ASSERT_TRUE(keys->is_registered(accept_keys));
  ASSERT_TRUE(keys->is_registered(kick_keys));
  tick(); // still wanted: nothing changes
  EXPECT_TRUE(keys->is_registered(accept_keys));

  const auto rev = m_shell_state->guests_rev.load();
  m_shell.x().xdotool({"key", "ctrl+F1"}); // a press and a release
  const auto accepted = notification("Accepted 3 people");
  ASSERT_TRUE(accepted) << posts();
  EXPECT_EQ(accepted->body, "");
  EXPECT_EQ(posts(), "/api/tallowfen/guests/" + oldest +
                         R"( {"action":"allow","permissions":{"gamepad":true,"keyboard":false,)"
                         R"("keyboard_as_controller":false,"mouse":false}})" "\n"
                         "/api/tallowfen/guests/" + middle +
                         R"( {"action":"allow","permissions":)" + view_only + "}\n" +
                         "/api/tallowfen/guests/" + latest +
                         R"( {"action":"allow","permissions":)" + view_only + "}\n");
  EXPECT_EQ(m_shell_state->guests_rev.load(), rev + 3);
  EXPECT_TRUE(m_state->engine_wake.wait_for(0s));

  m_shell.x().xdotool({"key", "ctrl+F3"});
  const auto kicked = notification("Kicked 1 person");
  ASSERT_TRUE(kicked) << posts();
  EXPECT_EQ(kicked->body, "");
  EXPECT_EQ(count_of(posts(), R"(/api/tallowfen/guests/bulk {"action":"kick_all"})"), 1u);
  EXPECT_EQ(m_shell_state->guests_rev.load(), rev + 4);
  // The release of each key did nothing more.
  EXPECT_EQ(count_of(posts(), "\n"), 4u) << posts();

  // Only someone connected: still wanted.
  list({{{"id", watcher}, {"name", "Ash"}, {"state", "admitted"}, {"intent", "watch"}}});
  tick();
  EXPECT_TRUE(keys->is_registered(accept_keys));

  // Everyone gone: the keys are let go and a press reaches nobody.
  list(nlohmann::json::array());
  tick();
  EXPECT_FALSE(keys->is_registered(accept_keys));
  EXPECT_FALSE(keys->is_registered(kick_keys));
  m_shell.x().xdotool({"key", "ctrl+F1"});
  shelltest::pump_for(500ms);
  EXPECT_EQ(count_of(posts(), "\n"), 4u) << posts();
}

TEST_F(HostShortcuts, AGrabThatFailsLeavesNeitherKeyAndIsTriedAgain) {
  const auto keys = m_app.plugin<webshell::GlobalShortcut>();
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->register_shortcut(kick_keys), ""); // Control+F3 is taken
  list({{{"id", latest}, {"name", "Fern"}, {"state", "pending"}}});
  tick();
  ASSERT_TRUE(linked());
  // Half a pair would count as held and never be completed.
  EXPECT_FALSE(keys->is_registered(accept_keys));
  ASSERT_EQ(keys->unregister(kick_keys), "");
  tick();
  EXPECT_TRUE(keys->is_registered(accept_keys));
  EXPECT_TRUE(keys->is_registered(kick_keys));
}

TEST_F(HostShortcuts, KickAllOutcomes) {
  // Without an engine link.
  host::shortcut_guests(m_app, false);
  auto told = notification("Couldn't kick everyone");
  ASSERT_TRUE(told);
  EXPECT_EQ(told->body, "Kestrove isn't running.");

  list(nlohmann::json::array(),
       {{"POST /api/tallowfen/guests/bulk", {400, R"({"error": "hosting is off"})"}}});
  tick();
  ASSERT_TRUE(linked());
  const auto rev = m_shell_state->guests_rev.load();
  host::shortcut_guests(m_app, false);
  ASSERT_TRUE(shelltest::pump_until([&] { return m_service->shown().size() == 2; }, 10s));
  EXPECT_EQ(m_service->shown()[1].title, "Couldn't kick everyone");
  EXPECT_EQ(m_service->shown()[1].body.back(), '.');
  EXPECT_NE(m_service->shown()[1].body.find("hosting is off"), std::string::npos);
  EXPECT_EQ(m_shell_state->guests_rev.load(), rev + 1); // raised whatever the answer

  // Nobody to remove, or a count that is no count: nothing is shown.
  for (const char* reply : {R"({"count": 0})", R"({"count": -2})", "{}"}) {
    SCOPED_TRACE(reply);
    list(nlohmann::json::array(), {{"POST /api/tallowfen/guests/bulk", {200, reply}}});
    host::shortcut_guests(m_app, false);
  }
  m_service->shown();
  shelltest::pump_for(500ms);
  EXPECT_EQ(m_service->shown().size(), 2u);
  EXPECT_EQ(m_shell_state->guests_rev.load(), rev + 4);

  list(nlohmann::json::array(), {{"POST /api/tallowfen/guests/bulk", {200, R"({"count": 2})"}}});
  host::shortcut_guests(m_app, false);
  EXPECT_TRUE(notification("Kicked 2 people"));
}

TEST_F(HostShortcuts, AcceptAllWithNobodyWaitingOrAFailureCountsOnlySuccesses) {
  // A connected guest already has input: every waiting friend comes in view only.
  list({{{"id", oldest},
         {"name", "Wren"},
         {"state", "pending"},
         {"since", unix_now() + 5},
         {"cloud_id", "friend-1"},
         {"permissions", {{"gamepad", true}}}},
        {{"id", latest}, {"name", "Fern"}, {"state", "pending"}, {"since", unix_now() + 9}},
        {{"id", watcher}, {"name", "Ash"}, {"state", "admitted"}, {"role", "controller"}}},
       {{"POST /api/tallowfen/guests/" + oldest, {200, "{}"}},
        {"POST /api/tallowfen/guests/" + latest, {409, R"({"error": "gone"})"}}});
  tick();
  const auto before = m_service->shown().size(); // the supervisor's join notices
  host::shortcut_guests(m_app, true);
  const auto accepted = notification("Accepted 1 person");
  ASSERT_TRUE(accepted) << posts();
  EXPECT_EQ(count_of(posts(), R"({"action":"allow","permissions":)" + view_only + "}"), 2u)
      << posts();

  list(nlohmann::json::array());
  tick();
  const auto shown = m_service->shown().size();
  host::shortcut_guests(m_app, true);
  shelltest::pump_for(500ms);
  EXPECT_EQ(m_service->shown().size(), shown);
  EXPECT_GE(shown, before + 1);
}

} // namespace
