// The tray drawn from the supervisor's tick summary: the model as a table, then the menu and
// tooltip as the desktop reads them over D-Bus after a tick and after later summaries.

#include "host/menu.h"
#include "host/shell_hooks.h"
#include "host/supervisor.h"
#include "host/tray.h"

#include "Cocoa/NSImage.h"
#include "Cocoa/NSMenu.h"
#include "core/app_state.h"
#include "shell_fixture.h"
#include "tray_desktop.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace std::chrono_literals;

host::TickSummary sharing(std::uint32_t connected, std::uint32_t waiting) {
  host::TickSummary s;
  s.ready = s.sharing = s.lease_held = true;
  s.connected = connected;
  s.waiting = waiting;
  return s;
}

TEST(TrayModel, FollowsTheTickSummary) {
  auto two_live = sharing(2, 0);
  two_live.connected_names = {"Alpha", "Beta"};
  two_live.in_control = "Beta";
  two_live.recording = true;
  two_live.has_history = true;
  auto one = sharing(1, 3);
  one.connected_names = {"Wren"};
  auto other_app = sharing(0, 0);
  other_app.lease_held = false;
  other_app.sharing = false;
  auto hosting_off = other_app;
  hosting_off.lease_held = true;
  auto not_ready_history = host::TickSummary{};
  not_ready_history.has_history = true;

  struct case_t {
    const char* name;
    host::TickSummary summary;
    bool can_start;
    host::TrayModel want;
  } cases[] = {
      {"no engine, could start", {}, true,
       {true, "Start hosting this Mac", false, "Not sharing", false, false, "Nobody waiting",
        "Kestrove: not running", 3, false}},
      {"no engine", {}, false,
       {false, "Turn hosting on", false, "Not sharing", false, false, "Nobody waiting",
        "Kestrove: not running", 3, false}},
      {"history without an engine", not_ready_history, false,
       {false, "Turn hosting on", false, "Not sharing", false, false, "Nobody waiting",
        "Kestrove: not running", 3, true}},
      {"nobody there", sharing(0, 0), false,
       {true, "Turn hosting off", true, "Hosting, nobody connected", true, false,
        "Nobody waiting", "Kestrove: hosting, nobody connected", 0, false}},
      {"another app holds the lease", other_app, false,
       {false, "Turn hosting on", true, "Not sharing", false, false, "Nobody waiting",
        "Kestrove: not sharing (this app isn't linked to the engine)", 3, false}},
      {"hosting off", hosting_off, false,
       {true, "Turn hosting on", true, "Not sharing", false, false, "Nobody waiting",
        "Kestrove: not hosting", 3, false}},
      {"one waiting", sharing(0, 1), false,
       {true, "Turn hosting off", true, "Hosting, nobody connected", true, true,
        "1 person waiting for you", "Kestrove: hosting, nobody connected", 2, false}},
      {"one connected, three waiting", one, false,
       {true, "Turn hosting off", true, "Live \u00b7 1 person", true, true,
        "3 people waiting for you", "Kestrove: Live, 1 person connected (Wren)", 1, false}},
      {"two live, one in control, recording", two_live, false,
       {true, "Turn hosting off", true,
        "Live \u00b7 2 people \u00b7 Beta has control \u00b7 Recording", true, false,
        "Nobody waiting",
        "Kestrove: Live, 2 people connected (Alpha, Beta) \u00b7 Beta has control \u00b7 "
        "Recording",
        1, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = host::tray_model(c.summary, c.can_start);
    EXPECT_EQ(got.hosting_enabled, c.want.hosting_enabled);
    EXPECT_EQ(got.hosting_label, c.want.hosting_label);
    EXPECT_EQ(got.invite_enabled, c.want.invite_enabled);
    EXPECT_EQ(got.live_label, c.want.live_label);
    EXPECT_EQ(got.stop_enabled, c.want.stop_enabled);
    EXPECT_EQ(got.waiting_enabled, c.want.waiting_enabled);
    EXPECT_EQ(got.waiting_label, c.want.waiting_label);
    EXPECT_EQ(got.tooltip, c.want.tooltip);
    EXPECT_EQ(got.icon_state, c.want.icon_state);
    EXPECT_EQ(got.rewind_enabled, c.want.rewind_enabled);
  }

  auto recording_only = sharing(1, 0);
  recording_only.recording = true;
  EXPECT_EQ(host::tray_suffix(recording_only), " \u00b7 Recording");
  EXPECT_EQ(host::tray_suffix(sharing(1, 0)), "");
}

TEST(TrayMenu, EntriesStartAsCreated) {
  const auto [menu, tray] = host::tray_menu(false);
  ASSERT_TRUE(menu && tray);
  struct case_t {
    std::shared_ptr<NSMenuItem> item;
    const char* label;
    bool enabled;
  } cases[] = {{tray->live, "Not sharing", true},       {tray->stop, "Stop sharing", false},
               {tray->rewind_clear, "Clear rewind", false},
               {tray->rewind_clip, "Clip last 30 s", false},
               {tray->waiting, "Nobody waiting", false}, {tray->hosting, "Turn hosting off", false},
               {tray->invite, "Copy share link", false}, {tray->autostart, "Open at login", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.item->title(), c.label);
    EXPECT_EQ(c.item->isEnabled(), c.enabled);
  }
  EXPECT_EQ(tray->status().icon_state, 3);
}

TEST(HostHelpers, OnlyTheExactRefusalWordsAreRefusals) {
  struct case_t {
    const char* state;
    bool refusal;
  } cases[] = {{"rejected", true},  {"not_enrolled", true}, {"Rejected", false},
               {"online", false},   {"", false},            {"rejected ", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(host::is_link_refusal(c.state), c.refusal) << c.state;
  }
}

TEST(TrayIcon, EveryStateDecodesAndOthersGiveNone) {
  for (std::uint8_t state = 0; state < 4; ++state) {
    SCOPED_TRACE(int{state});
    const auto image = host::tray_icon(state);
    ASSERT_TRUE(image.has_value());
  }
  EXPECT_FALSE(host::tray_icon(4).has_value());
}

TEST_F(TrayOnTheDesktop, KeptItemsAndTooltipFollowEachTick) {
  auto& app = *m_app;
  auto& watcher = *m_watcher;
  const auto tray = build_tray();
  ASSERT_NE(tray, nullptr);
  ASSERT_TRUE(shelltest::pump_until([&] { return !watcher.item_sender.empty(); }));
  const std::string menu_path = watcher.property("Menu");

  struct shown_t {
    const char* label;
    bool enabled;
  };
  // The kept entries by their place in the menu.
  const auto expect_menu = [&](const std::vector<std::pair<std::size_t, shown_t>>& want) {
    const auto entries = traytest::menu_entries(watcher, menu_path);
    ASSERT_EQ(entries.size(), 15u);
    for (const auto& [at, shown] : want) {
      SCOPED_TRACE(shown.label);
      EXPECT_EQ(entries[at].label, shown.label);
      EXPECT_EQ(entries[at].enabled, shown.enabled);
    }
  };

  // A tick without any engine: the tray says so.
  host::Supervisor supervisor(app, false);
  auto done = std::async(std::launch::async, [&] { return supervisor.tick(); });
  ASSERT_TRUE(
      shelltest::pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }, 60s));
  done.get();
  EXPECT_EQ(watcher.property("Title"), "Kestrove: not running");
  expect_menu({{0, {"Not sharing", true}},
               {1, {"Stop sharing", false}},
               {2, {"Clear rewind", false}},
               {3, {"Clip last 30 s", false}},
               {6, {"Nobody waiting", false}},
               {8, {"Turn hosting on", false}},
               {9, {"Copy share link", false}}});
  EXPECT_EQ(tray->status().icon_state, 3);

  // Live with two guests, one of them in control, while recording.
  auto live = sharing(2, 1);
  live.connected_names = {"Alpha", "Beta"};
  live.in_control = "Beta";
  live.recording = true;
  live.has_history = true;
  auto update = std::async(std::launch::async, [&] { host::update_tray(app, live, false); });
  ASSERT_TRUE(
      shelltest::pump_until([&] { return update.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(watcher.property("Title"),
            "Kestrove: Live, 2 people connected (Alpha, Beta) \u00b7 Beta has control \u00b7 "
            "Recording");
  expect_menu({{0, {"Live \u00b7 2 people \u00b7 Beta has control \u00b7 Recording", true}},
               {1, {"Stop sharing", true}},
               {2, {"Clear rewind", true}},
               {3, {"Clip last 30 s", true}},
               {6, {"1 person waiting for you", true}},
               {8, {"Turn hosting off", true}},
               {9, {"Copy share link", true}}});
  EXPECT_EQ(tray->status().icon_state, 1);

  // The last guest left: back to nobody connected.
  host::update_tray(app, sharing(0, 0), false); // on the event loop's thread: at once
  EXPECT_EQ(watcher.property("Title"), "Kestrove: hosting, nobody connected");
  expect_menu({{0, {"Hosting, nobody connected", true}}, {6, {"Nobody waiting", false}}});
  EXPECT_EQ(tray->status().icon_state, 0);
}

} // namespace
