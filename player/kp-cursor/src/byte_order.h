#pragma once
// The little-endian fields of the cursor channel's messages: the wire library's one set.

#include <byte_order/byte_order.h>

namespace kestrove_player::cursor {

inline std::uint16_t le16(const std::uint8_t* p) {
  return byte_order::load_le16(p);
}

inline std::uint32_t le32(const std::uint8_t* p) {
  return byte_order::load_le32(p);
}

} // namespace kestrove_player::cursor
