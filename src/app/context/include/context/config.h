#pragma once
// The application configuration: fixed when the app is built, read once at start-up.

#include "webshell/types.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace context {

struct SemVer {
  unsigned long long major = 0;
  unsigned long long minor = 0;
  unsigned long long patch = 0;
  std::string pre_release; // after "-"
  std::string build;       // after "+"
  bool operator==(const SemVer&) const = default;
};

// Three dot-separated decimal numbers, then an optional "-" pre-release part and an optional
// "+" build part; none for any other text.
std::optional<SemVer> parse_semver(std::string_view text);

struct Package {
  std::string name;
  SemVer version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

struct AppConfig {
  // Identity
  std::string product_name;
  std::string version;
  std::string identifier; // also names the app's data and log folders
  Package package;
  // Windows: none is declared; every window is made by code.
  std::vector<std::string> windows;
  bool transparent_views = false;
  // Security: the policy and the permission table are in assets.h and permissions.h.
  // Plugins: plugin name → settings, one JSON object.
  std::string plugin_settings_json;
  // Icons: packaging input, in this order; the first, decoded at build time, is the icon of
  // every window built without one.
  std::vector<std::string> icon_files;
  webshell::Icon default_icon;
  // Build: the web interface folder, from the app's source folder.
  std::string frontend_dist;
};

const AppConfig& app_config();

} // namespace context
