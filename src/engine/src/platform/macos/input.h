#pragma once
// The platform input layer: the parts that the engine core needs before any input context
// exists (the gamepad kinds the configuration accepts, and the host name choice). The
// devices themselves arrive with the virtual input subsystem.

#include <string>
#include <string_view>
#include <vector>

namespace platf {

// The process-wide input context, opaque outside the platform layer.
struct input_raw_t;

struct supported_gamepad_t {
  std::string name; // a kind the `gamepad` option accepts
  bool enabled;
  std::string reason; // empty when enabled
};

// With no input context: "auto", then the built-in kinds. The list is process-wide and
// rebuilt on each call; it is used during start-up and configuration only.
const std::vector<supported_gamepad_t>& supported_gamepads(input_raw_t* input);

namespace macos {
// The computer name when it is not blank, else the host name less a final ".local",
// else the brand name.
std::string preferred_host_name(std::string_view computer_name, std::string_view host_name);
} // namespace macos

} // namespace platf
