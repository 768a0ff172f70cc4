#include "libdisplaydevice/logging.h"
#include "libdisplaydevice/types.h"

#include <array>
#include <cstdio>

namespace display_device {

std::optional<EdidData> EdidData::parse(const std::vector<std::byte>& data) {
  static constexpr std::size_t base_block_size = 128;
  if (data.empty()) {
    return std::nullopt;
  }
  if (data.size() < base_block_size) {
    DD_LOG(warning) << "EDID data size is too small: " << data.size();
    return std::nullopt;
  }

  const auto byte = [&data](std::size_t index) {
    return std::to_integer<std::uint32_t>(data[index]);
  };

  static constexpr std::array<std::uint8_t, 8> header{0x00, 0xFF, 0xFF, 0xFF,
                                                      0xFF, 0xFF, 0xFF, 0x00};
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (byte(i) != header[i]) {
      DD_LOG(warning) << "EDID data does not contain fixed header.";
      return std::nullopt;
    }
  }

  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < base_block_size; ++i) {
    sum += byte(i);
  }
  if (sum % 256 != 0) {
    DD_LOG(warning) << "EDID checksum verification failed.";
    return std::nullopt;
  }

  // Three 5-bit letters packed big-endian into bytes 8 and 9; 1 is 'A'.
  const std::array<std::uint32_t, 3> letters{
      (byte(8) >> 2) & 0x1F,
      ((byte(8) & 0x03) << 3) | ((byte(9) >> 5) & 0x07),
      byte(9) & 0x1F,
  };
  std::string manufacturer_id;
  for (const auto letter : letters) {
    if (letter < 1 || letter > 26) {
      DD_LOG(warning) << "EDID manufacturer id is out of range.";
      return std::nullopt;
    }
    manufacturer_id += static_cast<char>(64 + letter);
  }

  char product_code[8];
  std::snprintf(product_code, sizeof(product_code), "%04X", byte(10) | (byte(11) << 8));

  EdidData edid;
  edid.manufacturer_id = std::move(manufacturer_id);
  edid.product_code = product_code;
  edid.serial_number = byte(12) | (byte(13) << 8) | (byte(14) << 16) | (byte(15) << 24);
  return edid;
}

} // namespace display_device
