// The app's window event handler on real windows under Xvfb (with a window manager): a
// session's join window closed, the main window closed while sharing with and without a
// tray (a hidden pill going with the last window that shows), the main window's state told to
// its page, the pill's moves during a drag; and the host panel's navigation filter with a
// recording opener.

#include "window_events/window_events.h"

#include "core/app_state.h"
#include "core/windows.h"
#include "host/tray.h"
#include "indicator/indicator.h"
#include "lease/lease.h"
#include "logging/logging.h"
#include "session/record.h"
#include "shell/shell.h"
#include "shell_fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class RecordingOpener : public webshell::Opener {
public:
  std::string name() const override { return "opener"; }
  std::string init(const webshell::App&) override { return {}; }
  std::string open_url(const std::string& url) const override {
    std::lock_guard lock(m_mutex);
    m_opened.push_back(url);
    return {};
  }
  std::string reveal_item_in_dir(const std::string&) const override { return "not here"; }
  std::vector<std::string> opened() const {
    std::lock_guard lock(m_mutex);
    return m_opened;
  }

private:
  mutable std::mutex m_mutex;
  mutable std::vector<std::string> m_opened;
};

class WindowEvents : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_fixture.ok());
    m_fixture.pages["/index.html"] = "<!doctype html><title>Kestrove</title><p>main</p>";
    m_fixture.pages["/tallowfen"] = "<!doctype html><title>Panel</title><p>panel</p>";
    m_fixture.pages["/other.html"] = "<!doctype html><title>Other</title><p>other</p>";
    logging::Settings settings;
    settings.to_stdout = false;
    settings.file_path = (m_fixture.home() / "app.log").string();
    ASSERT_EQ(logging::configure(settings), "");
    m_app.manage(m_state);
    m_app.manage(m_shell);
    m_app.manage(m_sessions);
    m_app.manage(m_lease);
    m_app.manage(m_pill);
    // A window that shows outlives the main window: the app goes on.
    webshell::WindowOptions keeper;
    keeper.label = "keeper";
    keeper.url = "about:blank";
    keeper.width = 200;
    keeper.height = 100;
    ASSERT_TRUE(m_app.build_window(std::move(keeper)));
  }
  void TearDown() override { logging::reset(); }

  std::optional<webshell::Window> open(const std::string& label, const std::string& page = "index.html") {
    webshell::WindowOptions options;
    options.label = label;
    options.title = "Kestrove " + label;
    options.url = webshell::app_url(page);
    options.width = 640;
    options.height = 480;
    return m_fixture.open(options);
  }

  // How often the log holds `line`.
  std::size_t logged(const std::string& line) const {
    std::ifstream file(m_fixture.home() / "app.log");
    std::size_t count = 0;
    for (std::string text; std::getline(file, text);) {
      count += text.find(line) != std::string::npos ? 1 : 0;
    }
    return count;
  }

  shelltest::ShellFixture m_fixture;
  std::atomic<int> m_stops{0};
  std::mutex m_settle_mutex;
  std::vector<std::uint64_t> m_settled;
  webshell::WindowEventListener m_handler = window_events::handler(
      {[this](const webshell::App&) { ++m_stops; },
       [this](const webshell::App&, std::uint64_t generation) {
         std::lock_guard lock(m_settle_mutex);
         m_settled.push_back(generation);
       }});
  std::shared_ptr<RecordingOpener> m_opener = std::make_shared<RecordingOpener>();
  webshell::Builder m_builder = [this] {
    webshell::Builder builder;
    builder.on_window_event(m_handler).plugin(m_opener);
    return builder;
  }();
  webshell::App m_app = m_fixture.build(m_builder);
  std::shared_ptr<core::AppState> m_state = std::make_shared<core::AppState>();
  std::shared_ptr<shell::Shell> m_shell =
      std::make_shared<shell::Shell>(shell::StoredPrefs{}, m_fixture.home() / "prefs.json");
  std::shared_ptr<session::Sessions> m_sessions = std::make_shared<session::Sessions>();
  std::shared_ptr<lease::Lease> m_lease = std::make_shared<lease::Lease>();
  std::shared_ptr<indicator::Indicator> m_pill = std::make_shared<indicator::Indicator>();
};

TEST_F(WindowEvents, ClosingTheSessionsJoinWindowEndsItOnce) {
  for (const char* label : {"join-7", "join-8"}) {
    m_state->join_connections.with([&](auto& table) { table[label] = core::JoinConnection{"https://127.0.0.1:9/", nullptr}; });
  }
  session::StartRequest request;
  request.entry = session::EntryKind::invite;
  const auto playing = m_sessions->begin(request, false);
  ASSERT_TRUE(playing);
  playing->browser_window.set(std::string{"join-7"});
  auto seven = open("join-7");
  auto eight = open("join-8");
  ASSERT_TRUE(seven && eight);

  seven->close();
  ASSERT_TRUE(shelltest::pump_until([&] { return m_sessions->current() == nullptr; }));
  EXPECT_FALSE(playing->browser_window.get());
  // The other join window keeps its routing.
  const auto routes = m_state->join_connections.with([](auto& table) {
    std::vector<std::string> labels;
    for (const auto& [label, connection] : table) {
      labels.push_back(label);
    }
    return labels;
  });
  EXPECT_EQ(routes, std::vector<std::string>{"join-8"});

  // A join window of no session ends nothing.
  const auto next = m_sessions->begin(request, false);
  ASSERT_TRUE(next);
  eight->close();
  ASSERT_TRUE(shelltest::pump_until([&] { return !m_app.get_window("join-8"); }));
  shelltest::pump_for(200ms);
  EXPECT_EQ(m_sessions->current(), next);
  EXPECT_TRUE(m_state->join_connections.with([](auto& table) { return table.empty(); }));
  EXPECT_EQ(logged("[tallowfen_app_lib::session][INFO] session invite: browser view closed"), 1u);
}

TEST_F(WindowEvents, ClosingTheMainWindowStopsSharingOnlyWithoutATray) {
  struct case_t {
    const char* name;
    bool hosting;
    bool lease_held;
    bool tray;
    int stops;
  };
  // The tray, once made, stays for the app's life: its cases come last.
  const std::vector<case_t> cases{
      {"not hosting", false, true, false, 0},
      {"no lease", true, false, false, 0},
      {"sharing, no tray", true, true, false, 1},
      {"sharing with a tray", true, true, true, 0},
  };
  int stops = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_shell->hosting_enabled = c.hosting;
    m_lease->set(m_app, c.lease_held ? lease::LeaseState{lease::Held{}} : lease::LeaseState{lease::Waiting{}});
    if (c.tray) {
      m_app.manage(std::make_shared<host::Tray>());
    }
    auto main = open("main");
    ASSERT_TRUE(main);
    main->close();
    // Never held up.
    ASSERT_TRUE(shelltest::pump_until([&] { return !m_app.get_window("main"); }));
    stops += c.stops;
    if (c.stops > 0) {
      EXPECT_TRUE(shelltest::pump_until([&] { return m_stops == stops; }));
    } else {
      shelltest::pump_for(200ms);
    }
    EXPECT_EQ(m_stops.load(), stops);
  }
  EXPECT_EQ(logged("[tallowfen_app_lib::host][INFO] main window closed without a tray Live indicator: ending sharing"),
            1u);
}

// The main window going last quits the app, which ends sharing itself: the hosting switch is
// not turned off on the way out, so the next start finds it as the user left it. The live
// status pill, hidden, is no window a user could reach the app by: it goes with the main one,
// and with it the app's last window.
TEST_F(WindowEvents, ClosingTheLastWindowLeavesTheEndOfSharingToTheQuit) {
  m_shell->hosting_enabled = true;
  m_lease->set(m_app, lease::LeaseState{lease::Held{}});
  webshell::WindowOptions pill;
  pill.label = core::indicator_label;
  pill.url = "about:blank";
  pill.visible = false;
  ASSERT_TRUE(m_app.build_window(std::move(pill)));
  auto main = open("main");
  ASSERT_TRUE(main);
  m_app.get_window("keeper")->destroy();
  ASSERT_TRUE(shelltest::pump_until([&] { return m_app.windows().size() == 2; }));
  main->close();
  EXPECT_TRUE(shelltest::pump_until([&] { return m_app.windows().empty(); }));
  shelltest::pump_for(300ms);
  EXPECT_EQ(m_stops.load(), 0);
  EXPECT_EQ(logged("[tallowfen_app_lib::host][INFO] main window closed without a tray Live indicator: ending sharing"),
            1u);
}

TEST_F(WindowEvents, TheMainWindowsPageHearsItsState) {
  auto main = open("main");
  auto other = open("other");
  ASSERT_TRUE(main && other);
  for (const auto* window : {&*main, &*other}) {
    ASSERT_TRUE(shelltest::eval(*window, "window.tallowfen = {onWindowState: s => (window.told ||= []).push(s)}; return 1;").json);
  }
  const auto last_told = [](const webshell::Window& window) {
    return json::parse(shelltest::eval(window, "return window.told ? window.told[window.told.length - 1] : null;")
                           .json.value_or("null"));
  };
  const json maximized = json::parse(R"({"mode": "macos", "maximized": true, "fullscreen": false})");
  main->maximize();
  EXPECT_TRUE(shelltest::pump_until([&] { return last_told(*main) == maximized; })) << last_told(*main);
  main->unmaximize();
  main->set_fullscreen(true);
  const json fullscreen = json::parse(R"({"mode": "macos", "maximized": false, "fullscreen": true})");
  EXPECT_TRUE(shelltest::pump_until([&] { return last_told(*main) == fullscreen; })) << last_told(*main);

  // Only the main window's page is told.
  other->set_size(500, 400);
  other->maximize();
  ASSERT_TRUE(shelltest::pump_until([&] { return other->is_maximized().value_or(false); }));
  shelltest::pump_for(200ms);
  EXPECT_EQ(last_told(*other), nullptr);
}

TEST_F(WindowEvents, ThePillsMovesRestartTheSettlingOnlyWhileDragged) {
  // The pill's own window moves as it is placed: no drag, no settling.
  webshell::WindowOptions options;
  options.label = core::indicator_label;
  options.url = "about:blank";
  options.width = 240;
  options.height = 96;
  ASSERT_TRUE(m_app.build_window(std::move(options)));
  shelltest::pump_for(300ms);
  webshell::WindowEvent moved;
  moved.kind = webshell::WindowEventKind::moved;
  m_handler(m_app, core::indicator_label, moved);
  shelltest::pump_for(100ms);
  EXPECT_EQ(m_pill->drag_generation.load(), 0u);

  m_pill->drag_generation = 4;
  m_pill->dragging = true;
  m_handler(m_app, core::indicator_label, moved);
  m_handler(m_app, core::indicator_label, moved);
  // Moves of other windows, and other events of the pill, are not its drag.
  m_handler(m_app, core::main_label, moved);
  webshell::WindowEvent resized;
  resized.kind = webshell::WindowEventKind::resized;
  m_handler(m_app, core::indicator_label, resized);
  EXPECT_EQ(m_pill->drag_generation.load(), 6u);
  ASSERT_TRUE(shelltest::pump_until([&] {
    std::lock_guard lock(m_settle_mutex);
    return m_settled.size() == 2;
  }));
  std::lock_guard lock(m_settle_mutex);
  std::sort(m_settled.begin(), m_settled.end());
  EXPECT_EQ(m_settled, (std::vector<std::uint64_t>{5, 6}));
}

TEST_F(WindowEvents, ThePanelStaysOnItsOriginAndSendsHttpsLinksToTheBrowser) {
  const std::string origin = webshell::app_url("");
  webshell::WindowOptions options;
  options.label = core::panel_label;
  options.url = webshell::app_url("tallowfen");
  options.on_navigation = [this, origin](const std::string& url) {
    return core::panel_navigation_allowed(m_app, origin, url);
  };
  auto panel = m_fixture.open(options);
  ASSERT_TRUE(panel);
  const auto go = [&](const std::string& url) {
    shelltest::eval(*panel, "location.href = " + json(url).dump() + "; return 1;");
    shelltest::pump_for(300ms);
    return panel->url();
  };
  const std::string start = panel->url();
  EXPECT_EQ(go("https://help.kestrove.test/guides"), start);
  EXPECT_EQ(go("http://help.kestrove.test/plain"), start);
  EXPECT_EQ(go("ftp://files.kestrove.test/x"), start);
  EXPECT_EQ(m_opener->opened(), std::vector<std::string>{"https://help.kestrove.test/guides"});
  // Within its own origin the panel goes.
  const std::string same = webshell::app_url("other.html");
  EXPECT_TRUE(shelltest::pump_until([&] { return go(same) == same; }, 5s));
  EXPECT_EQ(m_opener->opened().size(), 1u);
}

} // namespace
