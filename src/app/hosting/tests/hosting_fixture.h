#pragma once
// A real app under Xvfb for the hosting actions: the clipboard plugin, a notification service
// on a private session bus, the shell state with its supervisor hooks, the lease, and a
// scripted engine (hosting_engine.py) that notes every request.

#include "child_process.h"
#include "https_peer.h"
#include "core/app_state.h"
#include "lease/lease.h"
#include "notification_service.h"
#include "shell/shell.h"
#include "shell_fixture.h"
#include "tls/fingerprint.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hostingtest {

using Notice = std::pair<std::string, std::string>; // title, body

class HostingFixture : public ::testing::Test {
protected:
  void SetUp() override;

  // The engine's answers from now on: {"<METHOD> <path>": [status, "<body>"]}.
  void answer(const nlohmann::json& answers) const;
  // The requests noted since the last call, one "<METHOD> <path> <body>" line each.
  std::vector<std::string> take_requests();
  // Links the app to the stand-in engine.
  void link();
  // Runs `action` on a worker while the test pumps the event loop.
  void run(const std::function<void()>& action);
  // Every notification shown so far, once `count` were.
  std::vector<Notice> notices(std::size_t count);
  std::string clipboard_text() { return m_shell.clipboard_text(); }

  shelltest::ShellFixture m_shell;
  std::unique_ptr<test::notification_service_t> m_service;
  test::temp_dir_t m_dir;
  apptest::stand_in_engine_t m_engine;
  webshell::Builder m_builder;
  webshell::App m_app{nullptr};
  std::shared_ptr<core::AppState> m_state = std::make_shared<core::AppState>();
  std::shared_ptr<shell::Shell> m_shell_state;
  std::shared_ptr<lease::Lease> m_lease = std::make_shared<lease::Lease>();

private:
  apptest::request_log_t m_requests{m_dir.path() / "requests.log"};
};

} // namespace hostingtest
