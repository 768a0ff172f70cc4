#pragma once
// The microphone's state as the desktop app sees it ("mic" status events) and the host's
// acknowledgements (0x5612) that feed it.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrove_player::mic {

enum class MicStatus : std::uint8_t { live = 0, muted = 1, refused = 2, unavailable = 3, stopped = 4 };

std::string_view status_text(MicStatus status);

struct Ack {
  std::uint32_t host_delay_us = 0;
  std::uint16_t highest_seq = 0;
  std::uint16_t lost_per_second = 0;
  std::uint8_t jitter_ms = 0;
  std::uint8_t flags = 0;    // bit 0 the host has a virtual microphone, bit 3 it refuses this one
  std::uint8_t fec_hint = 0; // bit 7 in-band FEC on, bits 0..6 expected loss in percent
};

inline constexpr std::uint8_t ack_virtual_mic = 0x01;
inline constexpr std::uint8_t ack_refused = 0x08;

// Nothing for a message shorter than 13 bytes or of version 0.
std::optional<Ack> parse_ack(std::span<const std::uint8_t> message);

// "state", "virtual_mic", "loss_pct", "host_delay_ms" (null without an acknowledgement).
nlohmann::json status_fields(MicStatus status, const std::optional<Ack>& ack);

} // namespace kestrove_player::mic
