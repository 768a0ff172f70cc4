#pragma once
// The stored player preferences (the "player" member of prefs.json): which player, the
// picture for every computer and the pictures computers keep of their own, and the migration
// of old quality choices.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// One stream picture.
struct Picture {
  std::string resolution = "auto"; // "auto", "720", "1080", "1440", "2160" or "native"
  std::string rate = "auto";       // "auto", "native" or frames per second
  std::string goal = "balanced";   // "performance", "balanced" or "quality"
  std::uint32_t bitrate_kbps = 0;  // 0: automatic
  std::string codec = "auto";
  std::string colour = "auto";
  std::string hdr = "auto";
  bool operator==(const Picture&) const = default;

  // The first complaint about the picture in the user's words; none when it is valid.
  std::optional<std::string> validate() const;
};

// A decimal unsigned 32-bit number, one leading "+" allowed; none for anything else.
std::optional<std::uint32_t> parse_u32(std::string_view text);
// "auto", "native" or one of the four heights (digits, one leading "+" allowed).
bool valid_resolution(std::string_view text);
// "auto", "native" or 1..65534 without a leading zero.
bool valid_rate(std::string_view text);

struct PlayerPrefs {
  bool enabled = true;
  std::string choice = "auto"; // "auto", "kestrove" or "classic"
  bool fullscreen = true;
  // The picture for every computer without its own.
  std::string resolution = "auto";
  std::string rate = "auto";
  std::string goal = "balanced";
  std::uint32_t bitrate_kbps = 0;
  std::string codec = "auto";
  std::string colour = "auto";
  std::string hdr = "auto";
  std::map<std::string, Picture> pictures; // by computer key
  std::string view = "auto";
  bool stats = false;
  bool mic = false;
  bool warp = false;
  // Read from older files only; never written.
  std::optional<std::string> quality; // "fixed", or anything else for automatic
  std::optional<std::uint32_t> fps;
  bool data_saver = false;
  std::optional<bool> goal_chosen;

  // Turns the old members into the current choice; true when anything changed.
  bool migrate();

  // The picture for every computer without its own.
  Picture default_picture() const;
  // Makes `picture` the one for every computer.
  void use_picture(const Picture& picture);
  // The first complaint about the pictures, the view or the player choice; none when valid.
  std::optional<std::string> check() const;
};

} // namespace shell
