#pragma once
// What the application builder is built with: the app's fixed configuration, its pages and
// their content security, and the command permission table. Read once, never changed.

#include "webshell/types.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace webshell {

// The app's own origin: its pages are served under this scheme and host.
inline constexpr const char* asset_scheme = "tfapp";
inline constexpr const char* asset_host = "localhost";
// The host name of the same pages where they are served over http (not on this system).
inline constexpr const char* asset_http_host = "tfapp.localhost";
// The invoke bridge object the shell puts on every page of the app: `invoke(command, args,
// options)` returns a promise.
inline constexpr const char* bridge_object = "__TALLOWFEN_IPC__";

// "tfapp://localhost/" followed by `path` (a leading "/" is dropped).
std::string app_url(std::string_view path);
// True for URLs of the app's own origin.
bool is_app_url(std::string_view url);

// One answer of the app's page table.
struct Asset {
  std::string content_type;
  std::string body;
  std::optional<std::string> csp; // the page's Content-Security-Policy, HTML answers only
};

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  // Windows asked to be transparent draw no background of their own.
  bool transparent_views = false;
  // Plugin name → settings, as JSON text of one object.
  std::string plugin_settings_json = "{}";
  // Given to windows built without an icon.
  Icon default_icon;
  // The path of a request (without query or fragment) → the answer, or none.
  std::function<std::optional<Asset>(std::string_view path)> assets;
  // May the window labelled `label`, showing a page that is of the app's own origin (`local`)
  // or not, call `command`?
  std::function<bool(std::string_view label, bool local, std::string_view command)> allow_command;
};

} // namespace webshell
