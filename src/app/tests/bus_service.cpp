#include "bus_service.h"

namespace apptest {

BusService::BusService(const std::string& bus_address, const char* name, const char* path,
                       const char* xml, const GDBusInterfaceVTable& vtable, void* data) {
  std::promise<void> started;
  auto ready = started.get_future();
  m_thread = std::thread([&] { serve(bus_address, name, path, xml, vtable, data, started); });
  ready.wait();
}

BusService::~BusService() {
  g_main_loop_quit(m_loop);
  // A quit before the loop runs is lost: ask again from inside the loop's own context.
  g_main_context_invoke(
      m_context,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      m_loop);
  m_thread.join();
  if (m_bus != nullptr) {
    g_object_unref(m_bus);
  }
  g_main_loop_unref(m_loop);
  g_main_context_unref(m_context);
}

void BusService::serve(const std::string& address, const char* name, const char* path,
                       const char* xml, const GDBusInterfaceVTable& vtable, void* data,
                       std::promise<void>& started) {
  g_main_context_push_thread_default(m_context);
  m_bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (m_bus != nullptr) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    g_dbus_connection_register_object(m_bus, path, info->interfaces[0], &vtable, data, nullptr,
                                      nullptr);
    g_dbus_node_info_unref(info);
    GVariant* reply = g_dbus_connection_call_sync(
        m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name, 0u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply != nullptr) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      m_owned = result == 1;
      g_variant_unref(reply);
    }
  }
  started.set_value();
  if (m_owned) {
    g_main_loop_run(m_loop);
  }
  if (m_bus != nullptr) {
    g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
  }
  g_main_context_pop_thread_default(m_context);
}

} // namespace apptest
