#pragma once
// The user's preferences, "prefs.json" of the app's data folder: the record, its strict
// reading, the one-time migrations made at start and its writer.

#include "shell/player_prefs.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace shell {

struct GuestDefaults {
  bool gamepad = false;
  bool keyboard = false;
  bool mouse = false;
};

// Where the live-status pill sits.
struct Place {
  std::optional<std::string> monitor;
  std::string edge = "top"; // "top", "bottom", "left" or "right"
  std::uint16_t along = 0;
};

struct IndicatorPrefs {
  std::optional<Place> place;
  bool show_viewers = false;
  std::optional<std::string> mode; // "always", "watching", "off", or none
};

struct MacHostPrefs {
  bool enabled = false;
};

struct StoredPrefs {
  std::string theme = "system";
  bool sounds = true;
  bool fullscreen_join = false;
  bool show_playing = true;
  PlayerPrefs player;
  GuestDefaults guest_defaults;
  MacHostPrefs mac_host;
  bool one_controller = true;
  IndicatorPrefs indicator;
  bool guest_defaults_migrated = false;
  bool view_auto_migrated = false;
};

// The record of a file's text; the reason when the text is not one JSON object of the record
// (a member of the wrong type, a member named twice, text after the object). Members it does
// not know are skipped.
std::variant<StoredPrefs, std::string> parse_prefs(std::string_view text);
// The file's text: two-space indentation, the members in their fixed order, no line end at
// the end.
std::string prefs_text(const StoredPrefs& prefs);
// Writes the file (creating its folder when missing): empty on success, else the system's
// error text.
std::string write_prefs(const std::filesystem::path& path, const StoredPrefs& prefs);

// The migrations made once at start: guest defaults of only a gamepad become none, a "fit"
// view becomes "auto", old quality choices become current ones. True when the record must be
// saved.
bool migrate_stored_prefs(StoredPrefs& prefs);

// What set-up reads: the record, and whether a file was there.
struct LoadedPrefs {
  StoredPrefs prefs;
  bool present = false;                // the file could be read
  std::optional<std::string> unusable; // it could not be parsed: why
};
LoadedPrefs load_prefs(const std::filesystem::path& path);

} // namespace shell
