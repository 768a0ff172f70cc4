// Placeholder until the input subsystem lands: contexts exist but inject nothing, and
// there are no gamepads.
#include "input.h"

#include "logging.h"

namespace input {

struct input_t {
  std::uint32_t permissions = 0;
};

std::unique_ptr<platf::deinit_t> init() {
  TF_LOG(debug) << "input: placeholder init (no input context yet)";
  return std::make_unique<platf::deinit_t>();
}

int probe_gamepads() {
  TF_LOG(debug) << "input: placeholder, no virtual gamepad types";
  return 1;
}

void terminate_gamepads() {
  TF_LOG(debug) << "input: placeholder, no gamepads to remove";
}

void terminate_gamepads(std::string_view) {
  TF_LOG(debug) << "input: placeholder, no client gamepads to remove";
}

std::shared_ptr<input_t> alloc(std::shared_ptr<safe::mail_raw_t>, std::string,
                               std::uint32_t permissions, std::string) {
  auto input = std::make_shared<input_t>();
  input->permissions = permissions;
  return input;
}

void passthrough(std::shared_ptr<input_t>&, std::vector<std::uint8_t>&& packet) {
  TF_LOG(verbose) << "input: placeholder, dropped a packet of " << packet.size() << " bytes";
}

void reset(std::shared_ptr<input_t>&) {}

void set_permissions(const std::shared_ptr<input_t>& input, std::uint32_t bits) {
  if (input) {
    input->permissions = bits;
  }
}

std::optional<std::uint32_t> injected_seq(const std::shared_ptr<input_t>&,
                                          std::chrono::steady_clock::time_point) {
  return std::nullopt;
}

} // namespace input
