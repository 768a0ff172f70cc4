#include "notification_service.h"

#include <gio/gio.h>

#include <cstdlib>
#include <thread>

namespace test {

using namespace std::chrono_literals;

struct notification_service_t::connection_t {
  GDBusConnection* bus = nullptr;
  ~connection_t() {
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
  }
  // A call on the mock's object; the reply or nullptr.
  GVariant* call(const char* interface, const char* method, GVariant* parameters) const {
    return g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", interface, method,
        parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }
};

notification_service_t::notification_service_t() : m_connection(std::make_unique<connection_t>()) {
  if (const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    m_had_address = true;
    m_saved_address = saved;
  }
  m_bus = std::make_unique<child_process_t>(
      "/usr/bin/dbus-daemon",
      std::vector<std::string>{"--session", "--nofork", "--print-address=1"},
      std::vector<std::string>{}, m_dir.path() / "bus.log");
  if (!m_bus->wait_for_output("\n", 10s)) {
    return;
  }
  const auto text = m_bus->output();
  m_address = text.substr(0, text.find('\n'));
  ::setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
  m_service = std::make_unique<child_process_t>(
      "/usr/bin/python3",
      std::vector<std::string>{"-m", "dbusmock", "--template", "notification_daemon"},
      std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + m_address},
      m_dir.path() / "service.log");
  m_connection->bus = g_dbus_connection_new_for_address_sync(
      m_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!m_connection->bus) {
    return;
  }
  g_dbus_connection_set_exit_on_close(m_connection->bus, FALSE);
  // Ready once the service answers on the bus.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (GVariant* reply =
            m_connection->call("org.freedesktop.Notifications", "GetCapabilities", nullptr)) {
      g_variant_unref(reply);
      m_ok = true;
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
}

notification_service_t::~notification_service_t() {
  m_connection.reset();
  if (m_service) {
    m_service->signal(SIGTERM);
    m_service->wait(5s);
  }
  if (m_bus) {
    m_bus->signal(SIGTERM);
    m_bus->wait(5s);
  }
  if (m_had_address) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", m_saved_address.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

std::vector<shown_notification_t> notification_service_t::shown() {
  std::vector<shown_notification_t> result;
  if (!m_connection->bus) {
    return result;
  }
  GVariant* reply = m_connection->call("org.freedesktop.DBus.Mock", "GetCalls", nullptr);
  if (!reply) {
    return result;
  }
  GVariant* calls = g_variant_get_child_value(reply, 0);
  std::uint32_t next_id = 1;
  for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
    GVariant* call = g_variant_get_child_value(calls, i);
    const gchar* method = nullptr;
    GVariant* arguments = nullptr;
    g_variant_get(call, "(t&s@av)", nullptr, &method, &arguments);
    if (std::string(method) == "Notify" && g_variant_n_children(arguments) == 8) {
      shown_notification_t shown;
      const auto text_at = [&](gsize index) {
        GVariant* boxed = g_variant_get_child_value(arguments, index);
        GVariant* value = g_variant_get_variant(boxed);
        std::string out = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                              ? g_variant_get_string(value, nullptr)
                              : "";
        g_variant_unref(value);
        g_variant_unref(boxed);
        return out;
      };
      shown.app_name = text_at(0);
      shown.title = text_at(3);
      shown.body = text_at(4);
      GVariant* boxed = g_variant_get_child_value(arguments, 5);
      GVariant* actions = g_variant_get_variant(boxed);
      for (gsize a = 0; a < g_variant_n_children(actions); ++a) {
        GVariant* item = g_variant_get_child_value(actions, a);
        shown.actions.emplace_back(g_variant_get_string(item, nullptr));
        g_variant_unref(item);
      }
      g_variant_unref(actions);
      g_variant_unref(boxed);
      // The daemon numbers new notifications from 1 in the order they came.
      shown.id = next_id++;
      result.push_back(std::move(shown));
    }
    g_variant_unref(arguments);
    g_variant_unref(call);
  }
  g_variant_unref(calls);
  g_variant_unref(reply);
  return result;
}

std::vector<shown_notification_t>
notification_service_t::wait_for_shown(std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto now = shown();
  while (now.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    now = shown();
  }
  return now;
}

bool notification_service_t::emit(const char* signal, const char* signature,
                                  const std::string& arguments_text) {
  GVariant* arguments = g_variant_parse(nullptr, arguments_text.c_str(), nullptr, nullptr, nullptr);
  if (!arguments || !m_connection->bus) {
    return false;
  }
  GVariant* reply = m_connection->call(
      "org.freedesktop.DBus.Mock", "EmitSignal",
      g_variant_new("(sss@av)", "org.freedesktop.Notifications", signal, signature, arguments));
  if (reply) {
    g_variant_unref(reply);
  }
  return reply != nullptr;
}

bool notification_service_t::invoke(std::uint32_t id, const std::string& action) {
  GVariant* text = g_variant_new_string(action.c_str());
  gchar* quoted = g_variant_print(text, FALSE);
  g_variant_unref(g_variant_ref_sink(text));
  const std::string arguments = "[<uint32 " + std::to_string(id) + ">, <" + quoted + ">]";
  g_free(quoted);
  return emit("ActionInvoked", "us", arguments);
}

bool notification_service_t::close(std::uint32_t id, std::uint32_t reason) {
  return emit("NotificationClosed", "uu",
              "[<uint32 " + std::to_string(id) + ">, <uint32 " + std::to_string(reason) + ">]");
}

} // namespace test

namespace test {

bool notification_service_t::invoke_as_another_client(std::uint32_t id, const std::string& action) {
  return m_connection->bus &&
         g_dbus_connection_emit_signal(m_connection->bus, nullptr, "/org/freedesktop/Notifications",
                                       "org.freedesktop.Notifications", "ActionInvoked",
                                       g_variant_new("(us)", id, action.c_str()), nullptr) &&
         g_dbus_connection_flush_sync(m_connection->bus, nullptr, nullptr);
}

} // namespace test
