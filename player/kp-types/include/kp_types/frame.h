#pragma once
// A decoded frame: what it says about itself, and the owned object behind an interface that
// passes from the decoder thread to the presenter.

#include <any>
#include <cstdint>
#include <optional>

#include "kp_types/clock.h"
#include "kp_types/color.h"
#include "kp_types/media.h"

namespace kp_types::frame {

struct FrameInfo {
  std::optional<std::uint64_t> source_time_us;
  clock::Instant received_at{};
  clock::Instant decode_started_at{};
  clock::Instant decoded_at{};
  std::uint32_t frame_number = 0;
  std::uint32_t rtp_timestamp = 0;
  std::optional<color::HdrMetadata> hdr;
  color::VideoColor color{}; // what the decoder settled on
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool yuv444 = false;
  bool ten_bit = false;
  media::VideoCodec codec = media::VideoCodec::H264;
};

class DecodedFrame {
public:
  virtual ~DecodedFrame() = default;
  virtual const FrameInfo& info() const = 0;
  // Holds a pointer to the concrete frame: std::any_cast<Concrete*> is the checked
  // conversion through which a renderer reaches the platform image inside.
  virtual std::any as_any() = 0;
};

} // namespace kp_types::frame
