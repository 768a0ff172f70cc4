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
    answer(nlohmann::json::object());
    auto engine = apptest::start_stand_in_engine(m_dir.path(), TF_HOSTING_ENGINE,
                                                 {(m_dir.path() / "answers.json").string()});
    ASSERT_TRUE(engine);
    m_engine = std::move(engine->process);
    m_state->set_engine(apptest::link_to(*engine, m_dir.path()));
  }
  // The engine's answers from now on: {"<METHOD> <path>": [status, "<body>"]}.
  void answer(const nlohmann::json& answers) const {
    apptest::write_answers(m_dir.path() / "answers.json", answers.dump());
  }
  // The engine requests since the last call, one "<METHOD> <path> <body>" line each.
  std::vector<std::string> take_requests() { return m_requests.take(); }

  ShellFixture m_x;
  test::temp_dir_t m_dir;
  webshell::Builder m_builder;
  webshell::App m_app{nullptr};
  cloudtest::ScriptedCloud m_scripted;
  std::shared_ptr<cloud::Cloud> m_cloud =
      std::make_shared<cloud::Cloud>("https://cloud.test", nullptr,
          std::make_shared<cloud::DeviceKey>(cloud::DeviceKey::Seed{7}), "Fen-PC");
  std::shared_ptr<core::AppState> m_state = std::make_shared<core::AppState>();
  std::shared_ptr<shell::Shell> m_shell;
  std::shared_ptr<lease::Lease> m_lease = std::make_shared<lease::Lease>();
  std::unique_ptr<test::child_process_t> m_engine;

private:
  apptest::request_log_t m_requests{m_dir.path() / "requests.log"};
  std::size_t m_log_taken = 0;
};

} // namespace shelltest
