#pragma once
// The colour a decoded frame is shown with: what the stream signalled, overridden field by
// field by what the bitstream itself describes.

#include <cstdint>
#include <optional>

#include "kp_types/color.h"
#include "kp_types/media.h"

namespace kp_decode::color {

// ITU-T H.273 code points read from the bitstream; absent when not described.
struct BitstreamColor {
  std::optional<std::uint32_t> primaries;
  std::optional<std::uint32_t> transfer;
  std::optional<std::uint32_t> matrix;
  std::optional<bool> full_range; // unknown when absent

  friend bool operator==(const BitstreamColor&, const BitstreamColor&) = default;
};

kp_types::color::VideoColor resolve(kp_types::media::VideoCodec codec,
                                    kp_types::color::VideoColor stream,
                                    const BitstreamColor& bitstream);

} // namespace kp_decode::color
