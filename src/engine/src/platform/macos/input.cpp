// Placeholder for the platform input layer until the virtual input devices land: the static
// gamepad list and the host name choice, nothing that touches a device.
#include "platform/macos/input.h"

#include <cctype>

namespace platf {

const std::vector<supported_gamepad_t>& supported_gamepads(input_raw_t*) {
  // No input context exists yet, so every call answers with the static list.
  static std::vector<supported_gamepad_t> gamepads;
  gamepads = {
      {"auto", true, ""},     {"generic", false, ""}, {"x360", false, ""}, {"xone", false, ""},
      {"xseries", false, ""}, {"ds4", false, ""},     {"ds5", false, ""},  {"switch", false, ""},
  };
  return gamepads;
}

namespace macos {
namespace {
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view strip(std::string_view text) {
  while (!text.empty() && is_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}
} // namespace

std::string preferred_host_name(std::string_view computer_name, std::string_view host_name) {
  if (auto computer = strip(computer_name); !computer.empty()) {
    return std::string{computer};
  }
  auto host = strip(host_name);
  if (host.empty()) {
    return "Kestrove";
  }
  constexpr std::string_view local = ".local";
  if (host.size() > local.size() && iequals(host.substr(host.size() - local.size()), local)) {
    host.remove_suffix(local.size());
  }
  return std::string{host};
}
} // namespace macos

} // namespace platf
