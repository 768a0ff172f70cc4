#pragma once
// A client's gamepad packets: controller state, arrival, touch, motion and battery. Each
// client controller gets a virtual gamepad in one of the engine's 16 slots, preferring the
// slot its physical device had before. Internal to the input module and its tests.

#include <cstdint>

#include "input/input_context.h"

namespace input {

// The slot of the client's controller n, made or rebound for this arrival; -1 when none.
std::int32_t alloc_gamepad(input_t& input, int n, const platf::gamepad_arrival_t& arrival);
// Neutral state, platform free, slot bit cleared.
void free_gamepad(platf::input_raw_t* raw, std::int32_t slot);

void handle_controller(input_t& input, const std::uint8_t* packet);
void handle_controller_arrival(input_t& input, const std::uint8_t* packet);
// Touch, motion and battery packets.
void handle_controller_extension(input_t& input, const std::uint8_t* packet, std::uint32_t type);

} // namespace input
