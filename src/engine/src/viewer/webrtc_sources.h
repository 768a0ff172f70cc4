#pragma once
// The host's displays as share sources, the program in front, and the checks on programs and
// window ids that the viewer server, the local API and the game detection make before offering
// or applying one.
// The windows themselves are the capture side's (video/macos/window_sources.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webrtc_sources {

struct display_source_t {
  std::string id;   // the display's device id
  std::string name; // its friendly name, else its display name
  std::string display_name;
  std::uint32_t width = 0; // current resolution
  std::uint32_t height = 0;
  bool primary = false;
};

// The displays that can be captured now, in enumeration order; empty when none is found.
std::vector<display_source_t> list_displays();

// The product's own programs and the system shell, kept out of the game and window lists.
// Exact match after ASCII lower-casing: no path is stripped and no suffix added.
bool is_hidden_program(std::string_view name);

// The name trimmed of white space, or the fallback when nothing is left.
std::string app_display_name(std::string_view name, std::string_view fallback);

// Whether the program may be shared under the approved-apps list. An empty list or an
// unknown program leaves nothing to check; an empty program name never matches.
bool app_approved(const std::vector<std::string>& approved,
                  const std::optional<std::string>& program);

// The frontmost application's executable file name; present but empty when none is in front.
std::optional<std::string> foreground_program();

// A window id as the viewer sends it: plain decimal, no sign, no leading zero, not 0, and
// within 64 bits.
std::optional<std::uint64_t> parse_window_id(std::string_view text);

} // namespace webrtc_sources
