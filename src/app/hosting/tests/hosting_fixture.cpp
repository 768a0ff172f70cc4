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

  answer({});
  auto engine = apptest::start_stand_in_engine(m_dir.path(), TF_HOSTING_ENGINE,
                                               {(m_dir.path() / "answers.json").string()});
  ASSERT_TRUE(engine);
  m_engine = std::move(*engine);

  m_shell_state = std::make_shared<shell::Shell>(shell::StoredPrefs{}, m_dir.path() / "prefs.json");
  m_app.manage(m_state);
  m_app.manage(m_shell_state);
  m_app.manage(m_lease);
  shell::install_shell_hooks(m_app);
}

void HostingFixture::answer(const nlohmann::json& answers) const {
  apptest::write_answers(m_dir.path() / "answers.json", answers.dump());
}

std::vector<std::string> HostingFixture::take_requests() { return m_requests.take(); }

void HostingFixture::link() { m_state->set_engine(apptest::link_to(m_engine, m_dir.path())); }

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
