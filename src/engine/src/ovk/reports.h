#pragma once
// Packing of gamepad states into the HID input reports of each profile, and decoding of the
// output reports that the host's software writes back.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ovk/gamepad_output.h"
#include "ovk/gamepad_state.h"
#include "ovk/profiles.h"

namespace ovk::reports {

// The report for the profile's family; empty when the profile is not a gamepad profile or
// its input report size is too small for the family.
std::vector<std::uint8_t> pack_input_report(const DeviceProfile& profile,
                                            const GamepadState& state);
std::vector<std::uint8_t> pack_standard_gamepad_input_report(const DeviceProfile& profile,
                                                             const GamepadState& state);
std::vector<std::uint8_t> pack_xbox_gip_input_report(const DeviceProfile& profile,
                                                     const GamepadState& state);
std::vector<std::uint8_t> pack_switch_pro_input_report(const DeviceProfile& profile,
                                                       const GamepadState& state);

// Sticks to -1..1 (NaN as 0), triggers and touch coordinates to 0..1, battery level to 100.
GamepadState normalize_state(const GamepadState& state);

float clamp_axis(float value);
float clamp_trigger(float value);
std::int16_t normalize_axis(float value);
std::uint8_t normalize_trigger(float value);
std::uint16_t normalize_u10_trigger(float value);
std::uint16_t normalize_switch_stick_axis(float value);
// Writes nothing when the field does not fit at the position.
void write_switch_stick(std::span<std::uint8_t> bytes, std::size_t position, float x, float y);
void write_switch_imu_sample(std::span<std::uint8_t> bytes, std::size_t position,
                             const std::optional<Vector3>& acceleration,
                             const std::optional<Vector3>& gyroscope);
std::uint8_t switch_battery_and_connection(const std::optional<GamepadBattery>& battery);
// 0 north, clockwise to 7 north-west, 8 released.
std::uint8_t hat_from_buttons(const ButtonSet& buttons);
// 0 released, 1 north, clockwise to 8 north-west.
std::uint8_t xbox_gip_hat_from_buttons(const ButtonSet& buttons);
std::uint16_t dpad_hat_bits(const ButtonSet& buttons);
std::uint8_t battery_strength(const std::optional<GamepadBattery>& battery);
// a, b, x, y, left and right shoulder, back, start, left and right thumb, guide, misc in
// bits 0 to 11.
std::uint16_t common_button_bits(const ButtonSet& buttons);
// Process-wide: returns the current value and advances it.
std::uint32_t next_switch_pro_packet_timer();

// Decodes one output report of the profile's family; never empty (what is not understood
// comes out as one raw output). Every output carries the whole report.
std::vector<GamepadOutput> parse_output_reports(const DeviceProfile& profile,
                                                std::span<const std::uint8_t> report);
GamepadOutput parse_output_report(const DeviceProfile& profile,
                                  std::span<const std::uint8_t> report);

} // namespace ovk::reports

namespace ovk::detail::macos {

// Output reports of a gamepad presented through the Xbox transport: a GIP rumble packet in
// vendor report 9 is decoded as the equivalent report 3; outputs keep the received report.
std::vector<GamepadOutput> xbox_transport_output_reports(const DeviceProfile& transport_profile,
                                                         std::span<const std::uint8_t> report);

} // namespace ovk::detail::macos
