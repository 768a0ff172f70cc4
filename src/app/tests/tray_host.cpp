#include "tray_host.h"

#include "bus_service.h"

#include <gio/gio.h>

#include <atomic>
#include <memory>
#include <mutex>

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
  std::atomic<bool> item{false};
  std::mutex mutex;
  std::string item_sender;
  std::unique_ptr<BusService> service;

  static const GDBusInterfaceVTable& vtable() {
    static const GDBusInterfaceVTable table = {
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
    return table;
  }
};

TrayHost::TrayHost(const std::string& bus_address) : m_impl(std::make_unique<impl_t>()) {
  m_impl->service =
      std::make_unique<BusService>(bus_address, "org.kde.StatusNotifierWatcher",
                                   "/StatusNotifierWatcher", watcher_xml, impl_t::vtable(),
                                   m_impl.get());
}

TrayHost::~TrayHost() = default;

bool TrayHost::ok() const { return m_impl->service->owned(); }

bool TrayHost::has_item() const { return m_impl->item; }

std::string TrayHost::item_sender() const {
  std::lock_guard lock{m_impl->mutex};
  return m_impl->item_sender;
}

} // namespace apptest
