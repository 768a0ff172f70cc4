#pragma once
// The control stream's message table: by the host's version, the thirteen message types, the
// six payload lengths, the two fixed payloads and the three flags the stream runs with.

#include <array>
#include <cstdint>
#include <vector>

#include "gs_session/config.h"

namespace gs_session::control {

// A message the host generation does not have; it matches no received type.
inline constexpr std::uint16_t none = 0xFFFF;

// Indexes of the types.
namespace message {
inline constexpr std::size_t start_a = 0; // doubles as the IDR request on some tables
inline constexpr std::size_t start_b = 1;
inline constexpr std::size_t invalidate_reference_frames = 2;
inline constexpr std::size_t loss_stats = 3;
inline constexpr std::size_t frame_stats = 4;
inline constexpr std::size_t input_data = 5;
inline constexpr std::size_t rumble = 6;
inline constexpr std::size_t termination = 7;
inline constexpr std::size_t hdr_mode = 8;
inline constexpr std::size_t trigger_rumble = 9;
inline constexpr std::size_t motion_event = 10;
inline constexpr std::size_t controller_led = 11;
inline constexpr std::size_t adaptive_triggers = 12;
} // namespace message

struct MessageTable {
  int generation = 7; // 3, 4, 5 or 7
  std::array<std::uint16_t, 13> types{};
  std::array<std::uint16_t, 6> lengths{};
  std::vector<std::uint8_t> payload0; // start A / IDR request
  std::vector<std::uint8_t> payload1; // start B
  bool idr_request_message = false;   // type 0 doubles as the IDR-frame request
  bool encrypted = false;             // every message in the encrypted envelope
  bool periodic_ping = false;         // pings and FEC reports instead of loss statistics

  static MessageTable choose(const config::VersionQuad& version);
  // True when the received type is the table's entry at index (never for an absent entry).
  bool is(std::size_t index, std::uint16_t type) const {
    return types[index] != none && types[index] == type;
  }
};

} // namespace gs_session::control
