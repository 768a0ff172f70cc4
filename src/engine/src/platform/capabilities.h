#pragma once
// What the virtual input devices offer players, announced in DESCRIBE.

#include <cstdint>

namespace platf {
// 2 (controller extensions) when the configured virtual gamepad supports them, else 0.
std::uint32_t get_capabilities();
} // namespace platf
