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
#include "setup/setup.h"

#include "Cocoa/NSMenu.h"
#include "shell_fixture.h"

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

// A session bus of the test's own.
class private_bus_t {
public:
  private_bus_t() {
    int fds[2];
    if (::pipe(fds) != 0) {
      return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    char buffer[512];
    std::string line;
    while (line.find('\n') == std::string::npos) {
      const auto n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    m_address = line.substr(0, line.find('\n'));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
  }
  ~private_bus_t() {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  bool ok() const { return !m_address.empty(); }
  const std::string& address() const { return m_address; }

private:
  pid_t m_pid = -1;
  std::string m_address;
};

constexpr const char* watcher_xml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

// The desktop's side: owns org.kde.StatusNotifierWatcher and records who registers.
struct watcher_t {
  GDBusConnection* bus = nullptr;
  std::string item_sender;
  std::string item_path;
  bool owned = false;

  explicit watcher_t(const std::string& address) {
    bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus == nullptr) {
      return;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<watcher_t*>(data);
          if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            self->item_sender = sender;
            self->item_path = service != nullptr && service[0] == '/' ? service : "/StatusNotifierItem";
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
           GError**, gpointer data) -> GVariant* {
          auto* self = static_cast<watcher_t*>(data);
          if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) {
            return g_variant_new_boolean(TRUE);
          }
          if (g_strcmp0(property, "ProtocolVersion") == 0) {
            return g_variant_new_int32(0);
          }
          GVariantBuilder items;
          g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
          if (!self->item_sender.empty()) {
            g_variant_builder_add(&items, "s", self->item_sender.c_str());
          }
          return g_variant_builder_end(&items);
        },
        nullptr, {}};
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply != nullptr) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      owned = result == 1;
      g_variant_unref(reply);
    }
  }
  ~watcher_t() {
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
  }

  // A call answered while the event loop is pumped (the item answers from that loop).
  GVariant* call(const std::string& path, const char* interface, const char* method,
                 GVariant* parameters) {
    GVariant* reply = nullptr;
    bool done = false;
    struct pending_t {
      GVariant** reply;
      bool* done;
    };
    auto* pending = new pending_t{&reply, &done};
    g_dbus_connection_call(
        bus, item_sender.c_str(), path.c_str(), interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<pending_t*>(data);
          *p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          *p->done = true;
          delete p;
        },
        pending);
    shelltest::pump_until([&] { return done; }, 10s);
    return reply;
  }

  std::string property(const char* name) {
    GVariant* reply = call(item_path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (reply == nullptr) {
      return "<no answer>";
    }
    GVariant* inner = nullptr;
    g_variant_get(reply, "(v)", &inner);
    std::string text = g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) ||
                               g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH)
                           ? g_variant_get_string(inner, nullptr)
                           : "<" + std::string{g_variant_get_type_string(inner)} + ">";
    g_variant_unref(inner);
    g_variant_unref(reply);
    return text;
  }
};

struct entry_t {
  std::string label;
  bool enabled = true;
  bool separator = false;
  bool check = false;
  int checked = -1;
};

std::vector<entry_t> menu_entries(watcher_t& watcher, const std::string& menu_path) {
  std::vector<entry_t> entries;
  GVariant* reply = watcher.call(menu_path, "com.canonical.dbusmenu", "GetLayout",
                                 g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (reply == nullptr) {
    return entries;
  }
  guint32 revision = 0;
  GVariant* layout = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    GVariant* props = g_variant_get_child_value(child, 1);
    GVariantDict dict;
    g_variant_dict_init(&dict, props);
    entry_t entry;
    const gchar* text = nullptr;
    if (g_variant_dict_lookup(&dict, "label", "&s", &text)) {
      entry.label = text;
    }
    gboolean enabled = TRUE;
    if (g_variant_dict_lookup(&dict, "enabled", "b", &enabled)) {
      entry.enabled = enabled;
    }
    const gchar* type = nullptr;
    entry.separator = g_variant_dict_lookup(&dict, "type", "&s", &type) &&
                      g_strcmp0(type, "separator") == 0;
    const gchar* toggle = nullptr;
    entry.check = g_variant_dict_lookup(&dict, "toggle-type", "&s", &toggle) &&
                  g_strcmp0(toggle, "checkmark") == 0;
    gint32 state = -1;
    if (g_variant_dict_lookup(&dict, "toggle-state", "i", &state)) {
      entry.checked = state;
    }
    g_variant_dict_clear(&dict);
    entries.push_back(entry);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return entries;
}

struct started_t {
  std::optional<std::string> result;
};

// Builds the app and runs set-up on the event loop's thread, as the shell does when ready.
webshell::App start_app(shelltest::ShellFixture& fixture, started_t& started) {
  webshell::Builder builder;
  builder.plugin(webshell::autostart({"--background"}));
  auto app = fixture.build(builder);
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
  EXPECT_EQ(watcher.property("Title"), "Kestrove");
  const std::string menu_path = watcher.property("Menu");
  ASSERT_EQ(menu_path.rfind("/", 0), 0u) << menu_path;

  const auto entries = menu_entries(watcher, menu_path);
  struct expected_t {
    const char* label;
    bool enabled;
  } expected[] = {{"Not sharing", true},      {"Stop sharing", false},   {"Clear rewind", false},
                  {"Clip last 30 s", false},  {"", true},                {"Open Kestrove", true},
                  {"Nobody waiting", false},  {"", true},                {"Turn hosting off", false},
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
