#include "hosting_fixture.h"

#include "engine/engine.h"
#include "https_peer.h"
#include "shell/hooks.h"
#include "tls/tls.h"
#include "webshell/plugins.h"

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

namespace hostingtest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void HostingFixture::SetUp() {
  ASSERT_TRUE(m_shell.ok());
  m_service = std::make_unique<test::notification_service_t>();
  ASSERT_TRUE(m_service->ok());
  // The main window's page: what a click on "Clip taken" runs lands in `clips`.
  m_shell.pages["/index.html"] =
      "<!doctype html><title>Kestrove</title><script src=\"main.js\"></script><p>main</p>";
  m_shell.pages["/main.js"] = "window.clips = 0; window.tallowfen = {refresh() {}, "
                              "openLatestClip() { window.clips += 1; }};";
  m_builder.plugin(webshell::clipboard());
  m_app = m_shell.build(m_builder);

  m_pin = apptest::make_certificate(m_dir.path(), "engine");
  answer({});
  m_engine = std::make_unique<test::child_process_t>(
      "/usr/bin/python3",
      std::vector<std::string>{TF_HOSTING_ENGINE, (m_dir.path() / "engine.pem").string(),
                               (m_dir.path() / "engine.key").string(),
                               (m_dir.path() / "answers.json").string()},
      std::vector<std::string>{}, m_dir.path() / "engine.log");
  ASSERT_TRUE(m_engine->wait_for_output("\n", 20s));
  const auto text = m_engine->output();
  m_port = static_cast<std::uint16_t>(std::atoi(text.c_str() + text.find("port ") + 5));

  m_shell_state = std::make_shared<shell::Shell>(shell::StoredPrefs{}, m_dir.path() / "prefs.json");
  m_app.manage(m_state);
  m_app.manage(m_shell_state);
  m_app.manage(m_lease);
  shell::install_shell_hooks(m_app);
}

void HostingFixture::answer(const nlohmann::json& answers) const {
  std::ofstream(m_dir.path() / "answers.json.tmp") << answers.dump();
  fs::rename(m_dir.path() / "answers.json.tmp", m_dir.path() / "answers.json");
}

std::vector<std::string> HostingFixture::take_requests() {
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

void HostingFixture::link() {
  const std::string token(64, 'a');
  std::ofstream(m_dir.path() / "app_token") << token << "\n";
  m_state->set_engine(std::make_shared<engine::Engine>(m_port, m_dir.path() / "app_token",
                                                       tls::pinned_client(m_pin), token));
}

void HostingFixture::run(const std::function<void()>& action) {
  auto done = std::async(std::launch::async, action);
  ASSERT_TRUE(
      shelltest::pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }, 60s));
  done.get();
}

std::vector<Notice> HostingFixture::notices(std::size_t count) {
  shelltest::pump_until([&] { return m_service->shown().size() >= count; }, 20s);
  std::vector<Notice> seen;
  for (const auto& shown : m_service->shown()) {
    seen.emplace_back(shown.title, shown.body);
  }
  return seen;
}

} // namespace hostingtest
