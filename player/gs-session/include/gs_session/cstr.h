#pragma once
// A number scanner with the rules of C's strtol, over byte text that ends at the first NUL
// byte or at the end of the slice (RTSP and SDP fields are not NUL-terminated).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace gs_session::cstr {

struct ScanResult {
  std::uint64_t value = 0; // saturated at the maximum on overflow
  std::size_t end = 0;     // one past the last digit; 0 when there were no digits
  bool negative = false;
  bool overflow = false;
  bool digits = false;
};

// base: 0 (prefix decides), 10 or 16.
ScanResult scan(std::span<const std::uint8_t> text, int base);
ScanResult scan(std::string_view text, int base);

struct StrtolResult {
  std::int64_t value = 0;
  std::size_t end = 0;
  bool range_error = false; // ERANGE: the value saturated
};

StrtolResult strtol(std::span<const std::uint8_t> text, int base);
StrtolResult strtol(std::string_view text, int base);

} // namespace gs_session::cstr
