#pragma once
// A real app under Xvfb with the shell state and its supervisor hooks, the app state, the
// lease and a cloud client answered by a scripted cloud (signed in as "482193"); on demand a
// stand-in engine over HTTPS (hosting_engine.py) that notes every request, and a clock that
// only moves when the test moves it. The log goes to a file the test reads.

#include "child_process.h"
#include "cloud/cloud.h"
#include "cloud/scripted_cloud.h"
#include "core/app_state.h"
#include "engine/engine.h"
#include "https_peer.h"
#include "lease/lease.h"
#include "logging/logging.h"
#include "shell/hooks.h"
#include "shell/shell.h"
#include "shell_fixture.h"
#include "tls/tls.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace shelltest {

class CloudApp : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_x.ok());
    logging::Settings settings;
    settings.min_level = logging::Level::debug;
    settings.to_stdout = false;
    settings.file_path = (m_dir.path() / "app.log").string();
    ASSERT_EQ(logging::configure(settings), "");
    m_app = m_x.build(m_builder);
    m_shell = std::make_shared<shell::Shell>(shell::StoredPrefs{}, m_dir.path() / "prefs.json");
    m_scripted.install(*m_cloud);
    m_app.manage(m_state);
    m_app.manage(m_shell);
    m_app.manage(m_cloud);
    m_app.manage(m_lease);
    shell::install_shell_hooks(m_app);
    sign_in("482193");
  }
  void TearDown() override { logging::reset(); }

  // The account the cloud client holds; none: signed out.
  void sign_in(const std::optional<std::string>& id) {
    m_cloud->edit_account([&](cloud::AccountSnapshot& account) {
      account.account.reset();
      if (id) {
        account.account = cloud::AccountRef{*id, "Fen"};
      }
    });
  }

  std::string log_text() const { return test::read_text(m_dir.path() / "app.log"); }
  // The log written since the last call.
  std::string take_log() {
    const auto text = log_text();
    auto fresh = text.substr(std::min(m_log_taken, text.size()));
    m_log_taken = text.size();
    return fresh;
  }

  // Starts the stand-in engine and links the app to it.
  void start_engine() {
    const auto pin = apptest::make_certificate(m_dir.path(), "engine");
    answer(nlohmann::json::object());
    m_engine = std::make_unique<test::child_process_t>(
        "/usr/bin/python3",
        std::vector<std::string>{TF_HOSTING_ENGINE, (m_dir.path() / "engine.pem").string(),
                                 (m_dir.path() / "engine.key").string(),
                                 (m_dir.path() / "answers.json").string()},
        std::vector<std::string>{}, m_dir.path() / "engine.log");
    ASSERT_TRUE(m_engine->wait_for_output("\n", std::chrono::seconds{20}));
    const auto text = m_engine->output();
    const auto port = static_cast<std::uint16_t>(std::atoi(text.c_str() + text.find("port ") + 5));
    const std::string token(64, 'a');
    std::ofstream(m_dir.path() / "app_token") << token << "\n";
    m_state->set_engine(std::make_shared<engine::Engine>(port, m_dir.path() / "app_token",
                                                         tls::pinned_client(pin), token));
  }
  // The engine's answers from now on: {"<METHOD> <path>": [status, "<body>"]}.
  void answer(const nlohmann::json& answers) const {
    std::ofstream(m_dir.path() / "answers.json.tmp") << answers.dump();
    std::filesystem::rename(m_dir.path() / "answers.json.tmp", m_dir.path() / "answers.json");
  }
  // The engine requests since the last call, one "<METHOD> <path> <body>" line each.
  std::vector<std::string> take_requests() {
    std::istringstream text(test::read_text(m_dir.path() / "requests.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
      lines.push_back(line);
    }
    std::vector<std::string> fresh(
        lines.begin() + static_cast<std::ptrdiff_t>(std::min(m_requests_taken, lines.size())),
        lines.end());
    m_requests_taken = lines.size();
    return fresh;
  }

  ShellFixture m_x;
  test::temp_dir_t m_dir;
  webshell::Builder m_builder;
  webshell::App m_app{nullptr};
  cloudtest::ScriptedCloud m_scripted;
  std::shared_ptr<cloud::Cloud> m_cloud =
      std::make_shared<cloud::Cloud>("https://cloud.test", nullptr, nullptr, "Fen-PC");
  std::shared_ptr<core::AppState> m_state = std::make_shared<core::AppState>();
  std::shared_ptr<shell::Shell> m_shell;
  std::shared_ptr<lease::Lease> m_lease = std::make_shared<lease::Lease>();
  std::unique_ptr<test::child_process_t> m_engine;

private:
  std::size_t m_requests_taken = 0;
  std::size_t m_log_taken = 0;
};

} // namespace shelltest
