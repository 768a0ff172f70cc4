// Placeholder until the input subsystem lands: no input context, no gamepads.
#include "input.h"

#include "logging.h"

namespace input {
std::unique_ptr<platf::deinit_t> init() {
  TF_LOG(debug) << "input: placeholder init (no input context yet)";
  return std::make_unique<platf::deinit_t>();
}

int probe_gamepads() {
  TF_LOG(debug) << "input: placeholder, no virtual gamepad types";
  return 1;
}

void terminate_gamepads() { TF_LOG(debug) << "input: placeholder, no gamepads to remove"; }
} // namespace input
