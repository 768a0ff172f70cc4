#include "ovk/detail/crc32.h"

#include <array>

namespace ovk::detail {
namespace {

constexpr std::array<std::uint32_t, 256> make_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) {
      c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    }
    table[i] = c;
  }
  return table;
}

constexpr auto crc_table = make_table();

} // namespace

std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) noexcept {
  crc = ~crc;
  for (std::uint8_t b : bytes) {
    crc = crc_table[(crc ^ b) & 0xFFu] ^ (crc >> 8);
  }
  return ~crc;
}

std::uint32_t bluetooth_report_crc(std::uint8_t seed,
                                   std::span<const std::uint8_t> bytes) noexcept {
  const std::uint8_t prefix[1] = {seed};
  return crc32(crc32(0, prefix), bytes);
}

} // namespace ovk::detail
