// The input side's start and stop: the process-wide platform input handle lives here.
#include "input/input_context.h"

#include "input/input_host_priority.h"
#include "core/logging.h"

namespace input {

namespace {

platf::input_ptr_t input_raw;

// Undoes input::init: no client can inject once this is gone.
class deinit_t final : public platf::deinit_t {
public:
  std::unique_ptr<platf::deinit_t> monitor;

  ~deinit_t() override {
    monitor.reset();
    decltype(retained_input_state_t::inputs) inputs;
    {
      auto& state = retained_input_state();
      std::lock_guard lg{state.lock};
      inputs.swap(state.inputs);
    }
    for (auto& [key, context] : inputs) {
      destroy_client_gamepads(context);
      release_kbm_gamepad(context);
    }
    input_raw.reset();
  }
};

} // namespace

platf::input_raw_t* raw_input() {
  return input_raw.get();
}

std::unique_ptr<platf::deinit_t> init() {
  reset_injection_state(); // no key or button of an earlier input side stays pressed
  input_raw.reset(platf::input());
  auto guard = std::make_unique<deinit_t>();
  guard->monitor = start_host_priority();
  return guard;
}

int probe_gamepads() {
  for (const auto& gamepad : platf::supported_gamepads(raw_input())) {
    if (gamepad.enabled && gamepad.name != "auto") {
      return false;
    }
  }
  return true;
}

} // namespace input
