#include "tray_host.h"

#include <gio/gio.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace apptest {
namespace {

constexpr const char* watcher_xml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

} // namespace

struct TrayHost::impl_t {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::atomic<bool> owned{false};
  std::atomic<bool> item{false};
  std::mutex mutex;
  std::string item_sender;
  std::thread thread;

  void serve(const std::string& address, std::promise<void>& started) {
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus != nullptr) {
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
            if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
              auto* self = static_cast<impl_t*>(data);
              {
                std::lock_guard lock{self->mutex};
                self->item_sender = sender != nullptr ? sender : "";
              }
              self->item = true;
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
          },
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
             GError**, gpointer) -> GVariant* {
            if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) {
              return g_variant_new_boolean(TRUE);
            }
            if (g_strcmp0(property, "ProtocolVersion") == 0) {
              return g_variant_new_int32(0);
            }
            return g_variant_new_strv(nullptr, 0);
          },
          nullptr,
          {}};
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
      g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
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
    started.set_value();
    if (owned) {
      g_main_loop_run(loop);
    }
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context);
  }
};

TrayHost::TrayHost(const std::string& bus_address) : m_impl(std::make_unique<impl_t>()) {
  std::promise<void> started;
  auto ready = started.get_future();
  m_impl->thread = std::thread([this, bus_address, &started] { m_impl->serve(bus_address, started); });
  ready.wait();
}

TrayHost::~TrayHost() {
  g_main_loop_quit(m_impl->loop);
  // A quit before the loop runs is lost: ask again from inside the loop's own context.
  g_main_context_invoke(
      m_impl->context,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      m_impl->loop);
  m_impl->thread.join();
  g_main_loop_unref(m_impl->loop);
  g_main_context_unref(m_impl->context);
}

bool TrayHost::ok() const { return m_impl->owned; }

bool TrayHost::has_item() const { return m_impl->item; }

std::string TrayHost::item_sender() const {
  std::lock_guard lock{m_impl->mutex};
  return m_impl->item_sender;
}

} // namespace apptest
