#pragma once
// The host's displays and windows as share sources.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace webrtc_sources {

struct display_t {
  std::string id;
  std::string name;
  std::string friendly_name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
};

// In enumeration order; empty when none is found.
std::vector<display_t> list_displays();
bool is_hidden_program(std::string_view program);

} // namespace webrtc_sources
