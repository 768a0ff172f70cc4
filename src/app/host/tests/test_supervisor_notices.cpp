// The supervisor's notices against a scripted engine, answered through a notification
// service on a private session bus: one notification per new notice and none while the main
// window is on screen, Accept and Reject sent to the engine, a click opening the main window,
// and join requests that waited too long denied on every tick.

#include "host/engine_state.h"
#include "host/guest_actions.h"
#include "host/supervisor.h"

#include "child_process.h"
#include "core/app_state.h"
#include "https_peer.h"
#include "notification_service.h"
#include "shell_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <future>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string wren(32, 'a'), ash(32, 'b'), moss(32, 'c'), fern(32, 'd');

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class SupervisorNotices : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_shell.ok());
    m_service = std::make_unique<test::notification_service_t>();
    ASSERT_TRUE(m_service->ok());
    // The engine's files in the fixture's private home, for the scripted engine's port.
    const auto pin = apptest::make_certificate(m_dir.path(), "engine");
    answer({});
    m_engine = std::make_unique<test::child_process_t>(
        "/usr/bin/python3",
        std::vector<std::string>{TF_SCRIPTED_ENGINE, (m_dir.path() / "engine.pem").string(),
                                 (m_dir.path() / "engine.key").string(),
                                 (m_dir.path() / "answers.json").string()},
        std::vector<std::string>{}, m_dir.path() / "engine.log");
    ASSERT_TRUE(m_engine->wait_for_output("\n", 20s));
    const auto text = m_engine->output();
    m_port = static_cast<std::uint16_t>(std::atoi(text.c_str() + text.find("port ") + 5));
    const auto engine_dir = m_shell.home() / ".config" / "brindlow";
    ::unsetenv("XDG_CONFIG_HOME");
    fs::create_directories(engine_dir / "credentials");
    std::ofstream(engine_dir / "brindlow.conf") << "port = " << (m_port - 1) << "\n";
    fs::copy_file(m_dir.path() / "engine.pem", engine_dir / "credentials" / "cacert.pem");
    std::ofstream(engine_dir / "app_token") << std::string(64, 'c') << "\n";
    m_info = {{"product", "Tallowfen"}, {"version", "1.2.3"},
              {"admin_port", m_port},   {"cert_sha256", tls::to_hex(pin)},
              {"instance_id", "first"}, {"features", nlohmann::json::array()}};
    m_app.manage(m_state);
    m_app.manage(std::make_shared<host::EngineStatus>());
    m_app.manage(std::make_shared<host::TickSummaries>());
  }

  void answer(const nlohmann::json& answers) const {
    std::ofstream(m_dir.path() / "answers.json.tmp") << answers.dump();
    fs::rename(m_dir.path() / "answers.json.tmp", m_dir.path() / "answers.json");
  }
  // The engine lists `guests`; every guest action is accepted.
  void list(const nlohmann::json& guests) const {
    nlohmann::json answers{
        {"/api/app/info", {200, m_info.dump()}},
        {"/api/tallowfen/guests",
         {200,
          nlohmann::json{{"instance_id", "first"}, {"hosting", true}, {"guests", guests}}.dump()}}};
    for (const auto& id : {wren, ash, moss, fern}) {
      answers["POST /api/tallowfen/guests/" + id] = {200, "{}"};
    }
    answer(answers);
  }
  std::string posts() const { return test::read_text(m_dir.path() / "posts.log"); }
  bool wait_for_posts(const std::string& part, std::size_t count) const {
    return shelltest::pump_until([&] { return count_of(posts(), part) >= count; }, 10s);
  }
  // One tick on a worker while the test pumps the event loop.
  void tick() {
    auto done = std::async(std::launch::async, [&] { return m_supervisor.tick(); });
    ASSERT_TRUE(
        shelltest::pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }, 60s));
    done.get();
  }

  shelltest::ShellFixture m_shell;
  std::unique_ptr<test::notification_service_t> m_service;
  test::temp_dir_t m_dir;
  std::unique_ptr<test::child_process_t> m_engine;
  std::uint16_t m_port = 0;
  nlohmann::json m_info;
  webshell::Builder m_builder;
  webshell::App m_app = m_shell.build(m_builder);
  std::shared_ptr<core::AppState> m_state = std::make_shared<core::AppState>();
  host::Supervisor m_supervisor{m_app, false};
};

TEST_F(SupervisorNotices, NewNoticesAreAskedOnceAndAnsweredThroughTheEngine) {
  const std::string deny_moss = "/api/tallowfen/guests/" + moss + " {\"action\":\"deny\"}";
  list({{{"id", wren},
         {"name", "Wren"},
         {"state", "pending"},
         {"since", unix_now() - 5},
         {"role", "controller"}},
        {{"id", ash},
         {"name", "Ash"},
         {"state", "admitted"},
         {"intent", "play"},
         {"request", {{"since", 1500}, {"role", "keyboard_mouse"}}}},
        {{"id", moss}, {"name", "Moss"}, {"state", "pending"}, {"since", 1}}});
  tick();
  ASSERT_TRUE(std::holds_alternative<host::Ready>(m_app.state<host::EngineStatus>()->get()));
  auto shown = m_service->wait_for_shown(3, 10s);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].title, "Wren wants to join");
  EXPECT_EQ(shown[0].body, "They want to play with a controller. Open Kestrove to let them in.");
  EXPECT_EQ(shown[1].title, "Ash asks for control");
  EXPECT_EQ(shown[1].body, "They want to use your keyboard and mouse. Open Kestrove to answer.");
  EXPECT_EQ(shown[2].title, "Moss wants to join");
  EXPECT_EQ(shown[2].actions,
            (std::vector<std::string>{"default", "", "accept", "Accept", "reject", "Reject"}));
  // Moss has waited since long ago: denied, and the supervisor woken to look again.
  EXPECT_TRUE(wait_for_posts(deny_moss, 1)) << posts();
  EXPECT_TRUE(m_state->engine_wake.wait_for(5s));
  EXPECT_EQ(count_of(posts(), wren), 0u); // Wren has not waited 30 seconds

  // The same notices again: nothing new is shown; Moss is denied again.
  tick();
  EXPECT_TRUE(wait_for_posts(deny_moss, 2)) << posts();
  EXPECT_EQ(m_service->shown().size(), 3u);

  // The host's answers.
  ASSERT_TRUE(m_service->invoke(1, "accept"));
  ASSERT_TRUE(m_service->invoke(2, "reject"));
  EXPECT_TRUE(wait_for_posts("/api/tallowfen/guests/" + wren + " {\"action\":\"allow\"}", 1))
      << posts();
  EXPECT_TRUE(wait_for_posts("/api/tallowfen/guests/" + ash + " {\"action\":\"deny_request\"}", 1))
      << posts();
  ASSERT_TRUE(m_service->invoke(3, "default"));
  ASSERT_TRUE(shelltest::pump_until([&] { return m_app.get_window("main").has_value(); }, 20s));
  auto main = *m_app.get_window("main");
  ASSERT_TRUE(shelltest::pump_until([&] { return main.is_visible().value_or(false); }, 20s));

  // With the main window on screen a new join and a new control request stay silent, and
  // stay so once it is hidden; Ash asking yet again is asked.
  list({{{"id", fern}, {"name", "Fern"}, {"state", "pending"}, {"since", unix_now()}},
        {{"id", ash},
         {"name", "Ash"},
         {"state", "admitted"},
         {"request", {{"since", 1600}, {"role", "controller"}}}}});
  tick();
  main.hide();
  ASSERT_TRUE(shelltest::pump_until([&] { return !main.is_visible().value_or(true); }, 20s));
  tick();
  shelltest::pump_for(500ms);
  EXPECT_EQ(m_service->shown().size(), 3u);
  list({{{"id", fern}, {"name", "Fern"}, {"state", "pending"}, {"since", unix_now()}},
        {{"id", ash},
         {"name", "Ash"},
         {"state", "admitted"},
         {"request", {{"since", 1700}, {"role", "controller"}}}}});
  tick();
  shown = m_service->wait_for_shown(4, 10s);
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[3].title, "Ash asks for control");
  EXPECT_EQ(shown[3].body, "They want to play with a controller. Open Kestrove to answer.");
}

TEST_F(SupervisorNotices, ADenialTheEngineRefusesWakesNobody) {
  nlohmann::json answers{
      {"/api/app/info", {200, m_info.dump()}},
      {"/api/tallowfen/guests",
       {200, nlohmann::json{{"instance_id", "first"},
                            {"guests", {{{"id", fern}, {"state", "pending"}, {"since", 1}}}}}
                 .dump()}}};
  answer(answers); // no answer for the denial: 404
  tick();
  ASSERT_TRUE(wait_for_posts("/api/tallowfen/guests/" + fern, 1)) << posts();
  // Otherwise each tick would deny again and wake the next one at once.
  EXPECT_FALSE(m_state->engine_wake.wait_for(1s));
  // An answer from a notification wakes it whatever the outcome.
  host::answer_from_notification(m_app, fern, false, true);
  EXPECT_TRUE(m_state->engine_wake.wait_for(0s));
}

TEST_F(SupervisorNotices, GuestActionsCheckTheIdAndTheLink) {
  EXPECT_EQ(host::guest_action(m_app, "../config", {{"action", "deny"}}), "Unknown guest.");
  EXPECT_EQ(host::guest_action(m_app, std::string(31, 'a'), {{"action", "deny"}}),
            "Unknown guest.");
  EXPECT_EQ(host::guest_action(m_app, wren, {{"action", "deny"}}), "Kestrove isn't running.");
  list(nlohmann::json::array());
  tick();
  ASSERT_TRUE(m_state->engine());
  EXPECT_EQ(host::guest_action(m_app, wren, {{"action", "kick"}}), "");
  // The engine refuses: its error comes back.
  answer({{"POST /api/tallowfen/guests/" + ash, {400, R"({"error": "Unknown 'action'"})"}}});
  EXPECT_NE(host::guest_action(m_app, ash, {{"action", "wave"}}), "");
  EXPECT_EQ(count_of(posts(), "/api/tallowfen/guests/"), 2u) << posts();
}

} // namespace
