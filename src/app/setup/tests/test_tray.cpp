// The menu and the tray as the desktop sees them: a private session bus with a minimal
// StatusNotifierWatcher that records the item, whose menu is then read over its D-Bus menu
// interface; and a start without any watcher.

#include "clips/clips.h"
#include "core/app_state.h"
#include "indicator/indicator.h"
#include "lease/lease.h"
#include "machost/machost.h"
#include "session/sessions.h"
#include "shell/shell.h"
#include "thumbnail/thumbnail.h"
#include "core/windows.h"
#include "host/events.h"
#include "host/menu.h"
#include "host/tray.h"
#include "hosting/tray_actions.h"
#include "setup/setup.h"

#include "Cocoa/NSMenu.h"
#include "shell_fixture.h"
#include "tray_watcher.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

using traytest::menu_entries;
using traytest::private_bus_t;
using traytest::watcher_t;

struct started_t {
  std::optional<std::string> result;
};

// Builds the app and runs set-up on the event loop's thread, as the shell does when ready.
webshell::App start_app(shelltest::ShellFixture& fixture, started_t& started) {
  webshell::Builder builder;
  builder.plugin(webshell::autostart({"--background"}));
  auto app = fixture.build(builder);
  // Set-up starts the cloud's events task: a loopback port where nothing listens keeps it here.
  ::setenv("TALLOWFEN_CLOUD_URL", "http://127.0.0.1:1", 0);
  started.result = setup::setup_app(app, {std::nullopt, true});
  return app;
}

TEST(AppTray, TheDesktopReadsTheTrayAndItsFifteenEntries) {
  private_bus_t bus;
  ASSERT_TRUE(bus.ok());
  shelltest::ShellFixture fixture;
  ASSERT_TRUE(fixture.ok());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1); // the fixture cleared it
  watcher_t watcher(bus.address());
  ASSERT_TRUE(watcher.owned);

  started_t started;
  auto app = start_app(fixture, started);
  ASSERT_EQ(started.result, "");
  ASSERT_TRUE(shelltest::pump_until([&] { return !watcher.item_sender.empty(); }));
  ASSERT_NE(app.state<host::Tray>(), nullptr);
  EXPECT_EQ(app.state<host::Tray>()->status().icon_state, 3);

  EXPECT_EQ(watcher.property("Id"), "tallowfen");
  // The supervisor's first tick (no engine here) brings the tray up to date.
  EXPECT_TRUE(shelltest::pump_until(
      [&] { return watcher.property("Title") == "Kestrove: not running"; }, 60s));
  const std::string menu_path = watcher.property("Menu");
  ASSERT_EQ(menu_path.rfind("/", 0), 0u) << menu_path;

  const auto entries = menu_entries(watcher, menu_path);
  struct expected_t {
    const char* label;
    bool enabled;
  } expected[] = {{"Not sharing", true},      {"Stop sharing", false},   {"Clear rewind", false},
                  {"Clip last 30 s", false},  {"", true},                {"Open Kestrove", true},
                  {"Nobody waiting", false},  {"", true},                {"Turn hosting on", false},
                  {"Copy share link", false}, {"", true},                {"Join with a link or ID\u2026", true},
                  {"Open at login", true},    {"", true},                {"Quit Kestrove", true}};
  ASSERT_EQ(entries.size(), std::size(expected));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    if (expected[i].label[0] == '\0') {
      EXPECT_TRUE(entries[i].separator);
      continue;
    }
    EXPECT_EQ(entries[i].label, expected[i].label);
    EXPECT_EQ(entries[i].enabled, expected[i].enabled);
    EXPECT_EQ(entries[i].check, i == 12);
  }
  EXPECT_EQ(entries[12].checked, 0); // launch at login is off in a fresh home

  // Choosing Open at login switches it on, and the check mark follows.
  host::on_tray_menu_event(app, "autostart");
  ASSERT_TRUE(shelltest::pump_until([&] { return menu_entries(watcher, menu_path)[12].checked == 1; }, 5s));
  host::on_tray_menu_event(app, "autostart");
  EXPECT_TRUE(shelltest::pump_until([&] { return menu_entries(watcher, menu_path)[12].checked == 0; }, 5s));

  // The application menu: four submenus.
  auto* model = static_cast<GMenuModel*>(macsim::cocoa::main_menu_model());
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(g_menu_model_get_n_items(model), 4);
  const char* titles[] = {"Kestrove", "Edit", "View", "Window"};
  for (int i = 0; i < 4; ++i) {
    gchar* label = nullptr;
    g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
    EXPECT_STREQ(label, titles[i]);
    g_free(label);
  }
}

TEST(AppTray, WithoutATrayTheAppStartsAndSaysWhy) {
  private_bus_t bus; // a bus, but nobody on it shows status items
  ASSERT_TRUE(bus.ok());
  shelltest::ShellFixture fixture;
  ASSERT_TRUE(fixture.ok());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  // A clip folder left over from an earlier run.
  const auto data = fixture.home() / ".local" / "share" / "com.tallowfen.shelltest";
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const auto folder = (xdg != nullptr && xdg[0] == '/' ? std::filesystem::path{xdg} / "com.tallowfen.shelltest" : data);
  std::filesystem::create_directories(folder / "player-clips" / "inner");
  std::FILE* clip = std::fopen((folder / "player-clips" / "inner" / "a.mp4").c_str(), "w");
  ASSERT_NE(clip, nullptr);
  std::fclose(clip);

  started_t started;
  auto app = start_app(fixture, started);
  EXPECT_EQ(started.result, "");
  EXPECT_EQ(app.state<host::Tray>(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(folder / "player-clips"));
  EXPECT_TRUE(std::filesystem::exists(folder / "device_key"));
  EXPECT_FALSE(std::filesystem::exists(folder / "prefs.json")); // nothing to migrate: not made
  // Every shared state but the tray is registered.
  EXPECT_NE(app.state<thumbnail::Cache>(), nullptr);
  EXPECT_NE(app.state<shell::Shell>(), nullptr);
  EXPECT_NE(app.state<session::Sessions>(), nullptr);
  EXPECT_NE(app.state<players::Players>(), nullptr);
  EXPECT_NE(app.state<machost::MacHost>(), nullptr);
  EXPECT_NE(app.state<lease::Lease>(), nullptr);
  EXPECT_NE(app.state<indicator::Indicator>(), nullptr);
  EXPECT_NE(app.state<cloud::Cloud>(), nullptr);
  EXPECT_NE(app.state<clips::PlayerClips>(), nullptr);
  // Started in the background with no link: no window.
  shelltest::pump_for(500ms);
  EXPECT_TRUE(app.windows().empty());
  EXPECT_NE(macsim::cocoa::main_menu_model(), nullptr);
  EXPECT_NE(app.state<core::AppState>(), nullptr);
}

// The menu's key equivalents and items reach the menu-event handler, which acts on the focused
// window.
TEST(AppMenu, KeysAndItemsReachTheMenuEventHandler) {
  shelltest::ShellFixture fixture;
  ASSERT_TRUE(fixture.ok());
  fixture.pages["/index.html"] = "<!doctype html><title>Kestrove</title><p>main</p>";
  fixture.pages["/other.html"] = "<!doctype html><title>Other</title><p>other</p>";
  std::vector<std::string> events;
  webshell::Builder builder;
  builder.on_menu_event([&events](const webshell::App& app, const std::string& id) {
    events.push_back(id);
    host::on_menu_event(app, id);
  });
  auto app = fixture.build(builder);
  app.manage(std::make_shared<core::AppState>());
  ASSERT_EQ(host::install_app_menu(app), "");

  webshell::WindowOptions options;
  options.label = "other";
  options.url = webshell::app_url("other.html");
  options.title = "Other";
  auto other = fixture.open(options);
  ASSERT_TRUE(other);
  other->set_focus();
  ASSERT_TRUE(shelltest::pump_until([&] { return other->is_focused().value_or(false); }));

  fixture.x().xdotool({"key", "F11"});
  ASSERT_TRUE(shelltest::pump_until([&] { return !events.empty(); }));
  EXPECT_EQ(events.back(), host::toggle_fullscreen_id);
  EXPECT_TRUE(shelltest::pump_until([&] { return other->is_fullscreen().value_or(false); }));

  fixture.x().xdotool({"key", "ctrl+comma"});
  ASSERT_TRUE(shelltest::pump_until([&] { return events.size() == 2; }));
  EXPECT_EQ(events.back(), host::open_settings_id);
  EXPECT_TRUE(shelltest::pump_until([&] { return app.get_window(core::main_label).has_value(); }));

  // Close Window has no key: chosen from the menu, it closes the focused window.
  auto* model = static_cast<GMenuModel*>(macsim::cocoa::main_menu_model());
  ASSERT_NE(model, nullptr);
  GMenuModel* window_menu = g_menu_model_get_item_link(model, 3, G_MENU_LINK_SUBMENU);
  ASSERT_NE(window_menu, nullptr);
  gchar* action = nullptr;
  for (int i = 0; i < g_menu_model_get_n_items(window_menu) && action == nullptr; ++i) {
    gchar* label = nullptr;
    if (g_menu_model_get_item_attribute(window_menu, i, G_MENU_ATTRIBUTE_LABEL, "s", &label) &&
        g_strcmp0(label, "Close Window") == 0) {
      g_menu_model_get_item_attribute(window_menu, i, G_MENU_ATTRIBUTE_ACTION, "s", &action);
    }
    g_free(label);
  }
  g_object_unref(window_menu);
  ASSERT_NE(action, nullptr);
  ASSERT_TRUE(g_str_has_prefix(action, "app."));
  other->set_focus();
  shelltest::pump_until([&] { return other->is_focused().value_or(false); }, 5s);
  auto* actions = static_cast<GActionGroup*>(macsim::cocoa::main_menu_actions());
  ASSERT_NE(actions, nullptr);
  g_action_group_activate_action(actions, action + 4, nullptr);
  g_free(action);
  ASSERT_TRUE(shelltest::pump_until([&] { return events.size() == 3; }));
  EXPECT_EQ(events.back(), host::close_window_id);
  EXPECT_TRUE(shelltest::pump_until([&] { return !app.get_window("other").has_value(); }));
}

} // namespace
