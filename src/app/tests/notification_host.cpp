#include "notification_host.h"

#include "bus_service.h"

#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <set>

namespace apptest {
namespace {

constexpr const char* service_xml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

constexpr const char* service_path = "/org/freedesktop/Notifications";
constexpr const char* service_interface = "org.freedesktop.Notifications";

// The reasons a desktop gives when a notice goes away.
constexpr guint32 dismissed = 2;
constexpr guint32 closed_by_call = 3;

} // namespace

struct NotificationHost::impl_t {
  mutable std::mutex mutex;
  std::vector<notice_t> shown;
  std::set<std::uint32_t> on_screen;
  std::uint32_t last_id = 0;
  std::unique_ptr<BusService> service;

  void emit(const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(service->connection(), nullptr, service_path, service_interface, signal, parameters,
                                  nullptr);
  }

  // Takes `id` off the screen; whether it was on it.
  bool take_off(std::uint32_t id) {
    std::lock_guard lock{mutex};
    return on_screen.erase(id) == 1;
  }

  // Whether notice `id` is on screen offering `action`: a desktop shows no other to pick.
  bool offers(std::uint32_t id, const std::string& action) const {
    std::lock_guard lock{mutex};
    if (on_screen.count(id) == 0) {
      return false;
    }
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
      if (it->id == id) {
        for (std::size_t i = 0; i < it->actions.size(); i += 2) {
          if (it->actions[i] == action) {
            return true;
          }
        }
        return false;
      }
    }
    return false;
  }

  void call(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    if (g_strcmp0(method, "GetCapabilities") == 0) {
      const gchar* capabilities[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(^as)", capabilities));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "Test desktop", "Tallowfen", "1.0", "1.2"));
    } else if (g_strcmp0(method, "Notify") == 0) {
      const gchar* app_name = nullptr;
      guint32 replaces = 0;
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      GVariantIter* actions = nullptr;
      g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app_name, &replaces, nullptr, &summary,
                    &body, &actions, nullptr, nullptr);
      notice_t notice{0, app_name, summary, body, {}};
      const gchar* action = nullptr;
      while (g_variant_iter_next(actions, "&s", &action)) {
        notice.actions.emplace_back(action);
      }
      g_variant_iter_free(actions);
      {
        std::lock_guard lock{mutex};
        notice.id = replaces != 0 && on_screen.count(replaces) != 0 ? replaces : ++last_id;
        on_screen.insert(notice.id);
        shown.push_back(std::move(notice));
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(u)", shown.back().id));
      }
    } else if (g_strcmp0(method, "CloseNotification") == 0) {
      guint32 id = 0;
      g_variant_get(parameters, "(u)", &id);
      if (take_off(id)) {
        emit("NotificationClosed", g_variant_new("(uu)", id, closed_by_call));
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation,
                                                 "org.freedesktop.DBus.Error.UnknownMethod",
                                                 "No such method");
    }
  }

  static const GDBusInterfaceVTable& vtable() {
    static const GDBusInterfaceVTable table = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          static_cast<impl_t*>(data)->call(method, parameters, invocation);
        },
        nullptr,
        nullptr,
        {}};
    return table;
  }
};

NotificationHost::NotificationHost(const std::string& bus_address)
    : m_impl(std::make_unique<impl_t>()) {
  m_impl->service =
      std::make_unique<BusService>(bus_address, "org.freedesktop.Notifications", service_path,
                                   service_xml, impl_t::vtable(), m_impl.get());
}

NotificationHost::~NotificationHost() = default;

bool NotificationHost::ok() const { return m_impl->service->owned(); }

std::vector<notice_t> NotificationHost::shown() const {
  std::lock_guard lock{m_impl->mutex};
  return m_impl->shown;
}

bool NotificationHost::invoke(std::uint32_t id, const std::string& action) {
  if (!ok() || !m_impl->offers(id, action) || !m_impl->take_off(id)) {
    return false;
  }
  // A desktop closes a notice once its action was picked.
  m_impl->emit("ActionInvoked", g_variant_new("(us)", id, action.c_str()));
  m_impl->emit("NotificationClosed", g_variant_new("(uu)", id, dismissed));
  return g_dbus_connection_flush_sync(m_impl->service->connection(), nullptr, nullptr) == TRUE;
}

} // namespace apptest
