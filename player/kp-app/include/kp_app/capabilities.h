#pragma once
// The capabilities document the desktop app reads before it picks a player: the static part
// from the option, command and capability tables.

#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kestrove_player::capabilities {

// The client capability word of the launch request.
inline constexpr std::uint32_t capability_word = 0x7d9;

struct CapabilityRow {
  std::string_view name;
  std::uint32_t bit; // 0: a feature without a bit
  std::uint8_t tag;
};

std::span<const CapabilityRow> capability_table();

// Every key but "display" and "decoders".
nlohmann::json json();

} // namespace kestrove_player::capabilities
