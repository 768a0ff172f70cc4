#pragma once
// The stored player preferences (the "player" member of prefs.json), as far as set-up and
// the migration of old quality choices read them.

#include <cstdint>
#include <optional>
#include <string>

namespace shell {

struct PlayerPrefs {
  std::string view = "auto";
  // The current quality choice.
  std::string resolution = "auto"; // "auto" or a height: "720", "1080", "1440", "2160"
  std::string rate = "auto";       // "auto" or a frame rate: "30", "60", "120", "144"
  std::string goal = "balanced";   // "performance", "balanced" or "quality"
  std::uint32_t bitrate_kbps = 0;  // 0: automatic
  // Read from older files only; never written.
  std::optional<std::string> quality; // "fixed", or anything else for automatic
  std::optional<std::uint32_t> fps;
  bool data_saver = false;
  std::optional<bool> goal_chosen;

  // Turns the old members into the current choice; true when anything changed.
  bool migrate();
};

} // namespace shell
