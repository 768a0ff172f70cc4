#pragma once
// Input decoding and policy: what the engine's entry needs of it.

#include <memory>

#include "platform/common.h"

namespace input {
[[nodiscard]] std::unique_ptr<platf::deinit_t> init();
int probe_gamepads();
void terminate_gamepads();
} // namespace input
