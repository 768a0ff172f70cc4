#pragma once
// The rule that decides whether the pill's window exists and is on screen, worked out from
// the pill's view alone (the same counting as the page's).

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace indicator {

enum class Mode { always, watching, off };

// "always", "watching" or "off".
std::string_view mode_word(Mode mode);
// The chosen mode word when it names one; otherwise watching while the window can be kept
// out of the stream ("supported" or "confirmed") and off when it cannot.
Mode effective_mode(const std::optional<std::string>& chosen, std::string_view hide_word);

struct Counts {
  bool sharing = false;
  std::uint64_t watching = 0;
  std::uint64_t waiting = 0;
  bool operator==(const Counts&) const = default;
};
Counts count_view(const nlohmann::json& view);

// What a refresh does with the window.
enum class Step {
  hide,  // hide it (when it exists)
  close, // destroy it (when it exists)
  want,  // the pill is wanted: make the window or bring it up to date
};
Step decide(Mode mode, const Counts& counts);

} // namespace indicator
