#pragma once
// What the capabilities document needs of the decoding module: one probe per codec
// configuration. The decoding module provides the real probe; until it is linked in,
// decoder_probe_placeholder.cpp answers.

#include <cstdint>

namespace kestrove_player::mediacaps {

// Codec in bits 16-23 (0 H.264, 1 HEVC, 2 AV1), bit 8 for 10-bit, bit 0 for 4:4:4.
enum class ProbeOutcome : std::uint8_t { hardware = 0, software_only = 1, unsupported = 2 };

ProbeOutcome probe_decoder(std::uint32_t flags);

} // namespace kestrove_player::mediacaps
