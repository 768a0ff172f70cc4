// The tray's item outlives the desktop's tray: a panel restart takes the tray's owner off the
// session bus and brings a new one, and the item registers with each tray that comes.

#include "host/supervisor.h"
#include "tray_desktop.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Follows the owner of the tray's name as the app's own connection hears of it, in the order
// the app's handlers do.
class tray_owner_t {
public:
  tray_owner_t() : m_bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    if (m_bus == nullptr) {
      return;
    }
    m_subscription = g_dbus_connection_signal_subscribe(
        m_bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", "org.kde.StatusNotifierWatcher", G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer data) {
          const gchar* owner = nullptr;
          g_variant_get_child(parameters, 2, "&s", &owner);
          auto* self = static_cast<tray_owner_t*>(data);
          (owner != nullptr && owner[0] != '\0' ? self->m_arrivals : self->m_departures)++;
        },
        this, nullptr);
  }
  ~tray_owner_t() {
    if (m_bus != nullptr) {
      g_dbus_connection_signal_unsubscribe(m_bus, m_subscription);
      g_object_unref(m_bus);
    }
  }
  tray_owner_t(const tray_owner_t&) = delete;
  tray_owner_t& operator=(const tray_owner_t&) = delete;

  bool ok() const { return m_bus != nullptr; }
  int departures() const { return m_departures; }
  int arrivals() const { return m_arrivals; }

private:
  GDBusConnection* m_bus;
  guint m_subscription = 0;
  int m_departures = 0;
  int m_arrivals = 0;
};

TEST_F(TrayOnTheDesktop, TheItemSurvivesTheTraysRestartsAndComesBackToEachNewTray) {
  tray_owner_t owner;
  ASSERT_TRUE(owner.ok());
  auto tray = build_tray();
  ASSERT_NE(tray, nullptr);
  ASSERT_TRUE(shelltest::pump_until([&] { return !m_watcher->item_sender.empty(); }, 30s));

  // A tray back at once (a panel restart), then trays away a while: each time, the item comes
  // back to the new tray and stays sound once there.
  const std::chrono::milliseconds away[] = {0ms, 0ms, 50ms, 150ms, 3s, 0ms};
  for (int restart = 1; restart <= static_cast<int>(std::size(away)); ++restart) {
    SCOPED_TRACE(restart);
    m_watcher.reset();
    ASSERT_TRUE(shelltest::pump_until([&] { return owner.departures() == restart; }, 30s));
    shelltest::pump_for(away[restart - 1]);
    // The supervisor keeps drawing the tray while no tray shows it.
    host::TickSummary summary;
    summary.ready = summary.sharing = summary.lease_held = true;
    summary.connected = static_cast<std::uint32_t>(restart);
    host::update_tray(*m_app, summary, false);
    const std::string title = host::tray_model(summary, false).tooltip;

    m_watcher = std::make_unique<traytest::watcher_t>(m_bus.address());
    ASSERT_TRUE(m_watcher->owned);
    ASSERT_TRUE(shelltest::pump_until([&] { return !m_watcher->item_sender.empty(); }, 30s));
    EXPECT_EQ(m_watcher->property("Id"), "tallowfen");
    EXPECT_EQ(m_watcher->property("Status"), "Active");
    EXPECT_EQ(m_watcher->property("Title"), title);
    const std::string menu_path = m_watcher->property("Menu");
    ASSERT_EQ(menu_path.rfind("/", 0), 0u) << menu_path;
    EXPECT_FALSE(traytest::menu_entries(*m_watcher, menu_path).empty());
    // What the item did on its own after the tray's going (its timers) runs here too.
    shelltest::pump_for(300ms);
  }
}

} // namespace
