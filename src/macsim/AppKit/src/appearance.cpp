#include "AppKit/NSAppearance.h"
#include "AppKit/NSApplication.h"

#include <gio/gio.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

constexpr int call_timeout_ms = 1000;

// The session bus's address: the environment's, else the user's bus socket; none without a
// bus (so that asking never starts one).
std::optional<std::string> session_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const auto socket = std::filesystem::path(runtime) / "bus";
    std::error_code ignored;
    if (std::filesystem::exists(socket, ignored)) return "unix:path=" + socket.string();
  }
  return std::nullopt;
}

// Peels variants off until a plain value is left (the older Read method wraps it twice).
std::optional<std::uint32_t> scheme_of(GVariant* reply) {
  GVariant* value = g_variant_get_child_value(reply, 0);
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  std::optional<std::uint32_t> out;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(value);
  if (value) g_variant_unref(value);
  return out;
}

std::optional<std::uint32_t> read_scheme(GDBusConnection* bus, const char* method) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", method,
      g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, call_timeout_ms, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return std::nullopt;
  }
  auto scheme = scheme_of(reply);
  g_variant_unref(reply);
  return scheme;
}

// 1 is the portal's "prefer dark"; no preference (0), light (2) and no answer are light.
bool desktop_prefers_dark() {
  const auto address = session_address();
  if (!address) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  auto scheme = read_scheme(bus, "ReadOne");
  if (!scheme) scheme = read_scheme(bus, "Read");
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return scheme == 1u;
}

} // namespace

std::shared_ptr<NSAppearance> NSAppearance::appearanceNamed(const std::string& name) {
  if (name != NSAppearanceNameAqua && name != NSAppearanceNameDarkAqua) return nullptr;
  return std::make_shared<NSAppearance>(name);
}

std::shared_ptr<NSAppearance> NSAppearance::currentDrawingAppearance() {
  return appearanceNamed(desktop_prefers_dark() ? NSAppearanceNameDarkAqua : NSAppearanceNameAqua);
}

std::string NSAppearance::bestMatchFromAppearancesWithNames(const std::vector<std::string>& names) const {
  std::string other;
  for (const auto& name : names) {
    if (name == m_name) return name;
    if (other.empty() && (name == NSAppearanceNameAqua || name == NSAppearanceNameDarkAqua)) other = name;
  }
  return other;
}

std::shared_ptr<NSAppearance> NSApplication::effectiveAppearance() const {
  return NSAppearance::currentDrawingAppearance();
}
