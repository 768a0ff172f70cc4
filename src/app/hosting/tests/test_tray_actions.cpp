// What the tray's entries do: launch at login written to and removed from the desktop's
// autostart folder with the check mark following it, and the entries that bring the main
// window forward and run its page's hooks.

#include "hosting/tray_actions.h"

#include "Cocoa/NSMenu.h"
#include "core/app_state.h"
#include "core/windows.h"
#include "host/supervisor.h"
#include "host/tray.h"
#include "shell_fixture.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(TrayActions, OpenAtLoginWritesAndRemovesTheAutostartEntry) {
  shelltest::ShellFixture fixture;
  ASSERT_TRUE(fixture.ok());
  test::temp_dir_t config;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  webshell::Builder builder;
  builder.plugin(webshell::autostart({"--background"}));
  auto app = fixture.build(builder);
  auto tray = host::tray_menu(false).tray;
  app.manage(tray);
  const auto entry = config.path() / "autostart" / "Shelltest.desktop";

  host::on_tray_menu_event(app, "autostart");
  ASSERT_TRUE(fs::exists(entry));
  const auto text = test::read_text(entry);
  EXPECT_NE(text.find("--background"), std::string::npos) << text;
  EXPECT_TRUE(shelltest::pump_until([&] { return tray->autostart->state(); }, 5s));

  host::on_tray_menu_event(app, "autostart");
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(shelltest::pump_until([&] { return !tray->autostart->state(); }, 5s));

  // Switched on elsewhere: the mark follows when asked to.
  host::on_tray_menu_event(app, "autostart");
  ASSERT_TRUE(fs::exists(entry));
  tray->autostart->setState(false);
  host::sync_autostart_item(app);
  EXPECT_TRUE(shelltest::pump_until([&] { return tray->autostart->state(); }, 5s));

  // Switching on fails (the folder cannot be made): the mark shows the state read afterwards.
  host::on_tray_menu_event(app, "autostart");
  ASSERT_FALSE(fs::exists(entry));
  fs::remove_all(config.path() / "autostart");
  std::ofstream(config.path() / "autostart") << "not a folder";
  host::on_tray_menu_event(app, "autostart");
  shelltest::pump_for(200ms);
  EXPECT_FALSE(tray->autostart->state());
}

TEST(TrayActions, EntriesBringTheMainWindowAndRunItsHooks) {
  shelltest::ShellFixture fixture;
  ASSERT_TRUE(fixture.ok());
  // The page notes each hook it is asked to run in its title.
  fixture.pages["/index.html"] =
      "<!doctype html><title>main</title><script src=\"hooks.js\"></script>";
  fixture.pages["/hooks.js"] =
      "window.tallowfen = { openLive() { document.title += ' live'; },"
      " focusJoin() { document.title += ' join'; }, refresh() {} };";
  webshell::Builder builder;
  auto app = fixture.build(builder);
  app.manage(std::make_shared<core::AppState>());
  auto tray = host::tray_menu(false).tray;
  app.manage(tray);
  host::on_tray_menu_event(app, "open");
  ASSERT_TRUE(shelltest::pump_until([&] { return app.get_window(core::main_label).has_value(); }));
  const auto main = *app.get_window(core::main_label);
  const auto title = [&] {
    return shelltest::eval(main, "return document.title").json.value_or("");
  };
  ASSERT_TRUE(shelltest::pump_until([&] { return title() == "\"main\""; }));

  struct case_t {
    const char* id;
    std::uint8_t icon_state;
    const char* title_after;
  } cases[] = {
      {"live", 0, "\"main\""},        // nobody connected: only the window comes forward
      {"live", 2, "\"main\""},
      {"live", 3, "\"main\""},
      {"live", 1, "\"main live\""},   // live with guests: the Live panel too
      {"join", 0, "\"main live join\""},
      {"waiting", 0, "\"main live join\""},
      {"no-such-entry", 1, "\"main live join\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string{c.id} + " " + std::to_string(c.icon_state));
    tray->set_status({0, c.icon_state});
    main.minimize();
    host::on_tray_menu_event(app, c.id);
    EXPECT_TRUE(shelltest::pump_until([&] { return title() == c.title_after; }, 5s)) << title();
    if (c.id != std::string{"no-such-entry"}) {
      EXPECT_TRUE(shelltest::pump_until(
          [&] { return !main.is_minimized().value_or(true) && main.is_visible().value_or(false); },
          10s));
    }
  }

  // On screen only while visible and not minimised; no panel here.
  host::on_tray_menu_event(app, "open");
  ASSERT_TRUE(shelltest::pump_until([&] { return !main.is_minimized().value_or(true); }, 10s));
  EXPECT_TRUE(host::app_window_shown(app));
  main.minimize();
  ASSERT_TRUE(shelltest::pump_until([&] { return main.is_minimized().value_or(false); }, 10s));
  EXPECT_FALSE(host::app_window_shown(app));
  main.unminimize();
  main.hide();
  ASSERT_TRUE(shelltest::pump_until([&] { return !main.is_visible().value_or(true); }, 10s));
  EXPECT_FALSE(host::app_window_shown(app));
}

} // namespace
