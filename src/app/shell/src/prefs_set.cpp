#include "shell/prefs_set.h"

#include "logging/logging.h"
#include "shell/guests.h"
#include "shell/one_controller.h"
#include "shell/shell.h"

#include <nlohmann/json.hpp>

namespace shell {
namespace {

using nlohmann::json;

struct arg_error_t {
  std::string text;
};

const json* find(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

bool required_bool(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) {
    throw arg_error_t{"missing field `" + std::string{key} + "`"};
  }
  if (!it->is_boolean()) {
    throw arg_error_t{"invalid type for `" + std::string{key} + "`, expected a boolean"};
  }
  return it->get<bool>();
}

std::optional<bool> optional_bool(const json& object, const char* key) {
  const auto* value = find(object, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_boolean()) {
    throw arg_error_t{"invalid type for `" + std::string{key} + "`, expected a boolean"};
  }
  return value->get<bool>();
}

// The player preferences as given: every missing key takes its default, through the file's
// own reader so both read the same.
PlayerPrefs read_player(const json& player) {
  if (!player.is_object()) {
    throw arg_error_t{"invalid type for `player`, expected an object"};
  }
  const auto parsed = parse_prefs(json{{"player", player}}.dump());
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    throw arg_error_t{*error};
  }
  return std::get<StoredPrefs>(parsed).player;
}

} // namespace

std::variant<PrefsChange, std::string> save_page_prefs(Shell& shell, const nlohmann::json& prefs) {
  std::string theme;
  bool sounds = false;
  bool fullscreen_join = false;
  PrefsChange change;
  std::optional<PlayerPrefs> player;
  std::optional<GuestDefaults> guest_defaults;
  std::optional<bool> one_controller;
  std::optional<bool> show_playing;
  struct choice_t {
    std::optional<std::string> mode;
    bool show_viewers = false;
  };
  std::optional<choice_t> indicator;
  try {
    if (!prefs.is_object()) {
      throw arg_error_t{"invalid type: expected an object"};
    }
    const auto theme_it = prefs.find("theme");
    if (theme_it == prefs.end()) {
      throw arg_error_t{"missing field `theme`"};
    }
    if (!theme_it->is_string()) {
      throw arg_error_t{"invalid type for `theme`, expected a string"};
    }
    theme = theme_it->get<std::string>();
    sounds = required_bool(prefs, "sounds");
    change.autostart = required_bool(prefs, "autostart");
    fullscreen_join = required_bool(prefs, "fullscreen_join");
    if (const auto* p = find(prefs, "player")) {
      player = read_player(*p);
    }
    if (const auto* g = find(prefs, "guest_defaults")) {
      if (!g->is_object()) {
        throw arg_error_t{"invalid type for `guest_defaults`, expected an object"};
      }
      GuestDefaults read;
      read.gamepad = optional_bool(*g, "gamepad").value_or(false);
      read.keyboard = optional_bool(*g, "keyboard").value_or(false);
      read.mouse = optional_bool(*g, "mouse").value_or(false);
      guest_defaults = read;
    }
    one_controller = optional_bool(prefs, "one_controller");
    show_playing = optional_bool(prefs, "show_playing");
    if (const auto* i = find(prefs, "indicator")) {
      if (!i->is_object()) {
        throw arg_error_t{"invalid type for `indicator`, expected an object"};
      }
      choice_t choice;
      choice.show_viewers = required_bool(*i, "show_viewers");
      if (const auto* mode = find(*i, "mode")) {
        if (!mode->is_string() || (*mode != "always" && *mode != "watching" && *mode != "off")) {
          throw arg_error_t{"unknown variant for `mode`, expected one of `always`, `watching`, "
                            "`off`"};
        }
        choice.mode = mode->get<std::string>();
      }
      indicator = choice;
    }
  } catch (const arg_error_t& error) {
    return "invalid args `prefs` for command `prefs_set`: " + error.text;
  }

  if (theme != "dark" && theme != "light" && theme != "system") {
    return std::string{"Unknown theme."};
  }
  if (player) {
    player->migrate();
    if (auto complaint = player->check()) {
      return *complaint;
    }
  }
  const auto before = shell.prefs();
  StoredPrefs next = before;
  next.theme = theme;
  next.sounds = sounds;
  next.fullscreen_join = fullscreen_join;
  if (player) {
    next.player = std::move(*player);
  }
  next.show_playing = show_playing.value_or(before.show_playing);
  if (guest_defaults) {
    next.guest_defaults = *guest_defaults;
  }
  next.one_controller = one_controller.value_or(before.one_controller);
  if (indicator) {
    next.indicator.mode = indicator->mode;
    next.indicator.show_viewers = indicator->show_viewers;
  }
  next.guest_defaults_migrated = true;
  next.view_auto_migrated = true;
  if (auto error = shell.save_prefs(next); !error.empty()) {
    return error;
  }
  change.show_viewers_changed =
      indicator && indicator->show_viewers != before.indicator.show_viewers;
  change.show_playing_changed = show_playing && *show_playing != before.show_playing;
  change.one_controller_switched_on = !before.one_controller && next.one_controller;
  return change;
}

nlohmann::json apply_one_controller(Shell& shell, const GuestAction& action) {
  json kept = nullptr;
  json others = json::array();
  {
    const auto status = shell.engine_status();
    const json guests = status ? parse_guests(*status) : json::array();
    for (const auto& guest : guests) {
      if (guest["state"] == "connected" && any_input_right(guest["permissions"])) {
        kept = {{"id", guest["id"]}, {"name", guest["name"]}};
        others = others_with_input(guests, guest["id"].is_string() ? guest["id"].get<std::string>()
                                                                   : std::string{});
        break;
      }
    }
  }
  json answer = {{"demoted", json::array()}};
  if (!kept.is_null()) {
    const json body = {{"action", "set_permissions"}, {"permissions", view_only_permissions()}};
    for (const auto& guest : others) {
      const std::string id = guest["id"].is_string() ? guest["id"].get<std::string>() : "";
      if (auto error = action(id, body); !error.empty()) {
        logging::Logger{"shell"}.warn("could not move control away from a guest: " + error);
        continue;
      }
      answer["demoted"].push_back(guest);
    }
    answer["kept"] = std::move(kept);
  }
  answer["rev"] = shell.guests_rev.load();
  return answer;
}

} // namespace shell
