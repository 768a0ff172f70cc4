#pragma once
// The shell state: one JSON object with every section the main window shows, built from the
// Shell and from what the other parts of the app report, and pushed only when it changed.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace shell {

class Shell;

// "1.2.3+7" shows as "1.2.3.7"; a version with a "-" before the "+", or anything but digits
// after it, shows unchanged.
std::string shown_version(std::string_view version);
// The web app beside the cloud's base address ("app" resolved against it).
std::string web_url(std::string_view base_url);
// The engine's state (as `host::to_json` writes it) with every key the page reads.
nlohmann::json engine_json(const nlohmann::json& engine_state, bool linked,
                           const nlohmann::json& platform);

// What the other parts of the app contribute, each already in its JSON form.
struct StateSources {
  nlohmann::json identity = nlohmann::json::object();
  nlohmann::json engine_state = {{"state", "checking"}};
  bool engine_linked = false;
  bool app_present = false;
  nlohmann::json lease = {{"state", "idle"}};
  nlohmann::json recording = nullptr;
  nlohmann::json computers = nlohmann::json::array();
  nlohmann::json account_devices = nlohmann::json::array();
  nlohmann::json friends = nlohmann::json::array();
  nlohmann::json requests = {{"incoming", nlohmann::json::array()},
                             {"outgoing", nlohmann::json::array()}};
  // The cloud's parts of the notification list, each in the cloud's order.
  nlohmann::json friend_requests = nlohmann::json::array(); // incoming, once known
  nlohmann::json invites = nlohmann::json::array();
  nlohmann::json device_notices = nlohmann::json::array();
  // The read-only additions to `prefs`.
  bool autostart = false;
  bool player_installed = false;
  nlohmann::json players = nullptr;
  nlohmann::json player_options = nullptr;
  nlohmann::json indicator_prefs = nullptr;
  nlohmann::json mac_host = nlohmann::json::object(); // bundled, running, error, unsupported
  nlohmann::json indicator = nullptr;
};

// The notification list at `now`: cloud requests and invites, connection and control
// requests of the guests, the live toasts, then linked devices; dismissed ids left out.
nlohmann::json notifications_json(Shell& shell, const StateSources& sources,
                                  const nlohmann::json& guests, std::uint64_t now);

// The whole state: exactly the fourteen sections.
nlohmann::json compose_state(Shell& shell, const StateSources& sources, std::uint64_t now);

} // namespace shell
