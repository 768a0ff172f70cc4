#include "utf8.h"

namespace link_client {

bool valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    unsigned min = 0;
    unsigned value = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2, min = 0x80, value = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3, min = 0x800, value = lead & 0x0fu;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4, min = 0x10000, value = lead & 0x07u;
    } else {
      return false;
    }
    if (bytes.size() - i < length) {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xc0u) != 0x80u) {
        return false;
      }
      value = (value << 6) | (next & 0x3fu);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
    if (value < min || (value >= 0xd800 && value <= 0xdfff) || value > 0x10ffff) {
      return false;
    }
    i += length;
  }
  return true;
}

} // namespace link_client
