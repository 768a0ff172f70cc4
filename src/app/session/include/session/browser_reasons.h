#pragma once
// Why a session plays in the browser view instead of a player: one byte, an index of this
// table. A player start that cannot play answers one of these with a detail text; the card
// shows the code, the short reason and whether a retry in the player makes sense.

#include <array>
#include <cstdint>
#include <string_view>

namespace session {

struct BrowserReason {
  std::string_view code;
  std::string_view text;
  bool retry; // a passing problem: the card offers a retry in the player
};

enum ReasonIndex : std::uint8_t {
  reason_off = 0,
  reason_missing = 1,
  reason_identity = 2,
  reason_room = 3,
  reason_host_too_old = 4,
  reason_paired = 5,
  reason_refused = 6,
  reason_removed = 7,
  reason_mismatch = 8,
  reason_cert_save = 9,
  reason_unreachable = 10,
  reason_start = 11,
};

inline constexpr std::array<BrowserReason, 12> browser_reasons{{
    {"off", "Player is off in Settings", false},
    {"missing", "Player isn't installed", false},
    {"identity", "Player couldn't start", true},
    {"room", "Browser share", false},
    {"host_too_old", "Host needs a Kestrove update", false},
    {"paired", "Player is paired with this host another way", false},
    {"refused", "Host refused the Player", true},
    {"removed", "Host turned the Player off for you", false},
    {"mismatch", "Host identity didn't match", false},
    {"cert_save", "Couldn't save the host's certificate", true},
    {"unreachable", "No direct route to the host", true},
    {"start", "Player couldn't connect", true},
}};

// Bit i set: reason i offers a retry.
inline constexpr std::uint16_t retry_mask = 0xE44;

constexpr bool retry_mask_matches() {
  for (std::size_t i = 0; i < browser_reasons.size(); ++i) {
    if (browser_reasons[i].retry != (((retry_mask >> i) & 1U) != 0)) {
      return false;
    }
  }
  return true;
}
static_assert(retry_mask_matches(), "the retry flags and the retry mask disagree");

// An index past the table reads as the last reason ("start").
constexpr const BrowserReason& browser_reason(std::uint8_t index) {
  return browser_reasons[index < browser_reasons.size() ? index : browser_reasons.size() - 1];
}
constexpr std::string_view reason_code(std::uint8_t index) { return browser_reason(index).code; }
constexpr std::string_view reason_text(std::uint8_t index) { return browser_reason(index).text; }
constexpr bool reason_retry(std::uint8_t index) { return browser_reason(index).retry; }

} // namespace session
