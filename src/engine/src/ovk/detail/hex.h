#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace ovk::detail {

// Pairs of hex digits to bytes. A character that is not a hex digit counts as 0 and a
// single trailing character is ignored, so any text converts.
std::vector<std::uint8_t> bytes_from_hex(std::string_view text);

} // namespace ovk::detail
