// The tray after linked supervisor ticks, as the desktop reads it over D-Bus: live with a
// guest in control and someone waiting, then nobody there.

#include "host/menu.h"
#include "host/tray.h"
#include "lease/lease.h"

#include "shortcut_fixture.h"
#include "tray_watcher.h"

namespace {

using namespace shortcuttest;

using TrayTick = ShortcutFixture;

TEST_F(TrayTick, TheMenuFollowsTheEngineAfterEachTick) {
  traytest::watcher_t watcher(m_service->address());
  ASSERT_TRUE(watcher.owned);
  traytest::held_session_bus_t app_bus;
  ASSERT_TRUE(app_bus.ok());
  ASSERT_EQ(host::install_app_menu(m_app), "");
  auto built = host::build_tray(m_app);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<host::Tray>>(built));
  const auto tray = std::get<std::shared_ptr<host::Tray>>(built);
  m_app.manage(tray);
  ASSERT_TRUE(shelltest::pump_until([&] { return !watcher.item_sender.empty(); }));
  const std::string menu_path = watcher.property("Menu");
  auto lease = std::make_shared<lease::Lease>();
  m_app.manage(lease);
  lease->set(m_app, lease::Held{});

  list({{{"id", std::string(32, 'a')},
         {"name", "Wren"},
         {"state", "admitted"},
         {"role", "controller"}},
        {{"id", std::string(32, 'b')}, {"name", "Fern"}, {"state", "pending"}}});
  tick();
  ASSERT_TRUE(linked());
  EXPECT_EQ(watcher.property("Title"),
            "Kestrove: Live, 1 person connected (Wren) \u00b7 Wren has control");
  auto entries = traytest::menu_entries(watcher, menu_path);
  ASSERT_EQ(entries.size(), 15u);
  EXPECT_EQ(entries[0].label, "Live \u00b7 1 person \u00b7 Wren has control");
  EXPECT_TRUE(entries[1].enabled); // stop sharing
  EXPECT_FALSE(entries[2].enabled); // no rewind history
  EXPECT_EQ(entries[6].label, "1 person waiting for you");
  EXPECT_TRUE(entries[6].enabled);
  EXPECT_EQ(entries[8].label, "Turn hosting off");
  EXPECT_TRUE(entries[8].enabled);
  EXPECT_TRUE(entries[9].enabled); // the share link
  EXPECT_EQ(tray->status().icon_state, 1);

  list(nlohmann::json::array());
  tick();
  EXPECT_EQ(watcher.property("Title"), "Kestrove: hosting, nobody connected");
  entries = traytest::menu_entries(watcher, menu_path);
  ASSERT_EQ(entries.size(), 15u);
  EXPECT_EQ(entries[0].label, "Hosting, nobody connected");
  EXPECT_EQ(entries[6].label, "Nobody waiting");
  EXPECT_FALSE(entries[6].enabled);
  EXPECT_EQ(tray->status().icon_state, 0);
}

} // namespace
