#pragma once
// The page's save of its settings: the argument read as the nine preference keys, checked
// and saved; and the one-controller rule applied when it is switched on.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace shell {

class Shell;

// What the save changed that the command's later steps act on.
struct PrefsChange {
  bool autostart = false;            // the wished launch-at-login state, never stored
  bool show_viewers_changed = false; // the indicator window must be made again
  bool show_playing_changed = false; // one presence report is due
  bool one_controller_switched_on = false;
};

// Reads `prefs` (the command's argument), checks the theme and the player preferences, and
// saves the new record; the first failure's text otherwise.
std::variant<PrefsChange, std::string> save_page_prefs(Shell& shell, const nlohmann::json& prefs);

// Sends one guest action body to the engine: empty on success, else the error text.
using GuestAction =
    std::function<std::string(const std::string& guest_id, const nlohmann::json& body)>;

// Keeps the first connected guest with input in control and moves every other one to view
// only: {"demoted": [...], "kept": {...}, "rev": n} ("kept" only when somebody keeps control).
nlohmann::json apply_one_controller(Shell& shell, const GuestAction& action);

} // namespace shell
