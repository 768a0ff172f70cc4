#include "Cocoa/NSWorkspaceOpening.h"

#include <gio/gio.h>

#include <filesystem>

namespace macsim::cocoa {
namespace {

std::string take_message(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "failed";
  if (error != nullptr) {
    g_error_free(error);
  }
  return text;
}

std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string result = uri != nullptr ? uri : "";
  g_free(uri);
  return result;
}

} // namespace

std::string open_url(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    return take_message(error);
  }
  return {};
}

std::string reveal_in_file_viewer(const std::vector<std::string>& paths) {
  if (paths.empty()) {
    return "nothing to show";
  }
  std::vector<std::string> absolute;
  for (const auto& path : paths) {
    std::error_code ignored;
    absolute.push_back(std::filesystem::absolute(path, ignored).string());
  }
  GError* error = nullptr;
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& path : absolute) {
      g_variant_builder_add(&uris, "s", file_uri(path).c_str());
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return {};
    }
  }
  if (error != nullptr) {
    g_error_free(error);
  }
  return open_url(file_uri(std::filesystem::path{absolute.front()}.parent_path().string()));
}

} // namespace macsim::cocoa
