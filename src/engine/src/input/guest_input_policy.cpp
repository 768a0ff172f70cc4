#include "input/guest_input_policy.h"

#include <algorithm>
#include <array>

#include "viewer/webrtc_sources.h"

namespace guest_input_policy {

namespace {

// Lower case. The ".exe" names are the other platform's; the rest are the file names of this
// platform's executables, as the frontmost-program query reports them.
constexpr std::array<std::string_view, 11> own_programs{
    "tallowfen-app.exe",     "tallowfen.exe",    "brindlow.exe",     "tallowfen-player.exe",
    "tallowfen-app",         "tallowfen-engine", "tallowfen-player", "kestrove-player",
    "tallowfen-link-client", "tallowfen",        "tallowfen player",
};

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The virtual-key codes that the keyboard back end turns into a Command key: both Windows
// keys and the Applications key, which is how a browser's "ContextMenu" arrives. Command is
// the system modifier here, so none of them may come from a guest.
constexpr std::array<std::uint8_t, 3> command_keys{0x5B, 0x5C, 0x5D};

} // namespace

bool is_tallowfen_program(std::string_view name) {
  std::string folded{name};
  std::transform(folded.begin(), folded.end(), folded.begin(), lower);
  return std::find(own_programs.begin(), own_programs.end(), folded) != own_programs.end();
}

bool front_program_cache_t::in_front(std::chrono::steady_clock::time_point now) {
  std::lock_guard lg{lock_};
  if (computed_at_ && now - *computed_at_ < lifetime) {
    return answer_;
  }
  computed_at_ = now;
  const auto name = query_ ? query_() : std::nullopt;
  answer_ = name && is_tallowfen_program(*name);
  return answer_;
}

bool tallowfen_in_front() {
  static front_program_cache_t cache{webrtc_sources::foreground_program};
  return cache.in_front(std::chrono::steady_clock::now());
}

bool key_blocked(std::uint8_t vk, bool ctrl, bool alt) {
  if (std::find(command_keys.begin(), command_keys.end(), vk) != command_keys.end()) {
    return true;
  }
  switch (vk) {
  case 0x09: // Tab
  case 0x73: // F4
    return alt;
  case 0x1B: // Escape
    return ctrl || alt;
  case 0x23: // End
  case 0x2E: // Delete
  case 0x6E: // numeric-pad decimal point
    return ctrl && alt;
  default:
    return false;
  }
}

} // namespace guest_input_policy
