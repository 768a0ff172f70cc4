#pragma once
// An app under Xvfb with the global shortcuts, a notification service on a private session
// bus, and a scripted engine that the supervisor links to; the shell's guest list and the
// shortcut hook are wired as set-up wires them.

#include "host/engine_state.h"
#include "host/shell_hooks.h"
#include "host/supervisor.h"
#include "hosting/shortcuts.h"
#include "shell/shell.h"

#include "child_process.h"
#include "core/app_state.h"
#include "https_peer.h"
#include "notification_service.h"
#include "shell_fixture.h"
#include "tls/fingerprint.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <future>

namespace shortcuttest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class ShortcutFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_shell.ok());
    m_service = std::make_unique<test::notification_service_t>();
    ASSERT_TRUE(m_service->ok());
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
    const auto port = static_cast<std::uint16_t>(std::atoi(text.c_str() + text.find("port ") + 5));
    const auto engine_dir = m_shell.home() / ".config" / "brindlow";
    ::unsetenv("XDG_CONFIG_HOME");
    fs::create_directories(engine_dir / "credentials");
    std::ofstream(engine_dir / "brindlow.conf") << "port = " << (port - 1) << "\n";
    fs::copy_file(m_dir.path() / "engine.pem", engine_dir / "credentials" / "cacert.pem");
    std::ofstream(engine_dir / "app_token") << std::string(64, 'c') << "\n";
    m_info = {{"product", "Tallowfen"}, {"version", "1.2.3"},
              {"admin_port", port},     {"cert_sha256", tls::to_hex(pin)},
              {"instance_id", "first"}, {"features", nlohmann::json::array()}};
    m_app.manage(m_state);
    m_app.manage(m_shell_state);
    m_app.manage(std::make_shared<host::EngineStatus>());
    m_app.manage(std::make_shared<host::TickSummaries>());
    auto hooks = std::make_shared<host::ShellHooks>();
    hooks->guests_rev = [shell = m_shell_state] { return shell->guests_rev.load(); };
    hooks->raise_guests_rev = [shell = m_shell_state] { shell->guests_rev += 1; };
    hooks->store_engine_status = [shell = m_shell_state](const nlohmann::json& status,
                                                         std::uint64_t rev, bool, std::uint64_t) {
      shell->set_engine_status(status, rev);
    };
    m_app.manage(hooks);
    host::install_shortcuts(m_app);
  }

  void answer(const nlohmann::json& answers) const {
    std::ofstream(m_dir.path() / "answers.json.tmp") << answers.dump();
    fs::rename(m_dir.path() / "answers.json.tmp", m_dir.path() / "answers.json");
  }
  // The engine lists `guests` and answers the routes of `more`.
  void list(const nlohmann::json& guests, const nlohmann::json& more = nlohmann::json::object()) {
    nlohmann::json answers{
        {"/api/app/info", {200, m_info.dump()}},
        {"/api/tallowfen/guests",
         {200,
          nlohmann::json{{"instance_id", "first"}, {"hosting", true}, {"guests", guests}}.dump()}}};
    answers.update(more);
    answer(answers);
  }
  std::string posts() const { return test::read_text(m_dir.path() / "posts.log"); }
  // Whether the ticks so far linked the engine; if not, why not, as the app's engine status
  // says, and what the scripted engine wrote.
  ::testing::AssertionResult linked() const {
    if (m_state->engine()) {
      return ::testing::AssertionSuccess();
    }
    const auto status = m_app.state<host::EngineStatus>();
    return ::testing::AssertionFailure()
           << "no engine linked; the engine status is "
           << (status ? host::describe(status->get()) : std::string("not kept"))
           << "; the scripted engine wrote: " << test::read_text(m_dir.path() / "engine.log");
  }
  // One tick on a worker while the test pumps the event loop.
  void tick() {
    auto done = std::async(std::launch::async, [&] { return m_supervisor.tick(); });
    ASSERT_TRUE(
        shelltest::pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }, 60s));
    done.get();
  }
  // The first notification titled `title`, waited for; none after the wait.
  std::optional<test::shown_notification_t> notification(const std::string& title,
                                                         std::chrono::milliseconds wait = 10s) {
    std::optional<test::shown_notification_t> found;
    shelltest::pump_until(
        [&] {
          for (const auto& shown : m_service->shown()) {
            if (shown.title == title) {
              found = shown;
              return true;
            }
          }
          return false;
        },
        wait);
    return found;
  }

  shelltest::ShellFixture m_shell;
  std::unique_ptr<test::notification_service_t> m_service;
  test::temp_dir_t m_dir;
  std::unique_ptr<test::child_process_t> m_engine;
  nlohmann::json m_info;
  webshell::Builder m_builder = [] {
    webshell::Builder builder;
    builder.plugin(webshell::global_shortcut(host::on_shortcut));
    return builder;
  }();
  webshell::App m_app = m_shell.build(m_builder);
  std::shared_ptr<core::AppState> m_state = std::make_shared<core::AppState>();
  std::shared_ptr<shell::Shell> m_shell_state =
      std::make_shared<shell::Shell>(shell::StoredPrefs{}, m_dir.path() / "prefs.json");
  host::Supervisor m_supervisor{m_app, false};
};

} // namespace shortcuttest
