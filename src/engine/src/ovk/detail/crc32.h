#pragma once

#include <cstdint>
#include <span>

namespace ovk::detail {

// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320), chainable: pass 0 to start and the
// previous result to continue.
std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept;

// The check value of PlayStation Bluetooth reports: the CRC of the seed byte (0xA1 input,
// 0xA2 output) followed by the bytes.
std::uint32_t bluetooth_report_crc(std::uint8_t seed, std::span<const std::uint8_t> bytes) noexcept;

} // namespace ovk::detail
