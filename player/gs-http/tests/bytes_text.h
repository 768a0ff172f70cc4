#pragma once
// Bytes a test received, as text to compare with what was sent.

#include <cstdint>
#include <string>
#include <vector>

namespace gs_http_test {

inline std::string text(const std::vector<std::uint8_t>& b) {
  return {b.begin(), b.end()};
}

} // namespace gs_http_test
