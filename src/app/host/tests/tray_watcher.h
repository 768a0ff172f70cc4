#pragma once
// The desktop's side of the tray, for tests: a session bus of the test's own and a minimal
// StatusNotifierWatcher that records the item, whose menu is then read over its D-Bus menu
// interface while the test pumps the event loop.

#include "shell_fixture.h"

#include <gio/gio.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace traytest {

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

inline constexpr const char* watcher_xml = R"(<node>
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

inline std::vector<entry_t> menu_entries(watcher_t& watcher, const std::string& menu_path) {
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

// The app's own connection to the session bus, held as the single-instance plugin holds it in
// the running app: the status item then finds that bus at once instead of racing to open one.
class held_session_bus_t {
public:
  held_session_bus_t() : m_bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {}
  ~held_session_bus_t() {
    if (m_bus != nullptr) {
      g_object_unref(m_bus);
    }
  }
  held_session_bus_t(const held_session_bus_t&) = delete;
  held_session_bus_t& operator=(const held_session_bus_t&) = delete;
  bool ok() const { return m_bus != nullptr; }

private:
  GDBusConnection* m_bus;
};

} // namespace traytest
