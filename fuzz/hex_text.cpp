// Hexadecimal readers on arbitrary text: pairing hands them what a client sent.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utility.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text{reinterpret_cast<const char*>(data), size};

  (void)util::from_hex<int>(text, false);
  (void)util::from_hex<std::array<std::uint8_t, 16>>(text, true);

  const auto forward = util::from_hex_vec(text, true);
  auto backward = util::from_hex_vec(text, false);
  std::reverse(backward.begin(), backward.end());
  if (forward != backward || forward.size() * 2 > size) {
    std::abort();
  }

  // What hex writes, the readers give back.
  std::string written;
  for (unsigned char byte : forward) {
    written += util::hex(byte).to_string_view();
  }
  if (util::from_hex_vec(written, true) != forward) {
    std::abort();
  }
  return 0;
}
