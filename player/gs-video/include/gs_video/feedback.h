#pragma once
// How the video path talks to the control stream: key-frame and invalidation requests, frame
// bookkeeping for the connection status, FEC reports, the host's clock and its HDR mode. One
// instance serves the receive thread and the decoder thread, so implementations must be safe
// to call from both.

#include <cstdint>
#include <optional>

#include "gs_video/wire.h"
#include "kp_types/color.h"

namespace gs_video::feedback {

class VideoFeedback {
public:
  virtual ~VideoFeedback() = default;

  virtual void request_idr_frame() = 0;
  // Frames first to last are lost or unusable; invalidation is tried where it is on.
  virtual void frame_loss(std::uint32_t first, std::uint32_t last) = 0;
  // acknowledge: bit 0 of the packet's extra flags.
  virtual void received_complete_frame(std::uint32_t frame, bool acknowledge) = 0;
  // At the start of every FEC block.
  virtual void saw_frame(std::uint32_t frame) = 0;
  virtual void frame_fec_status(const wire::FrameFecStatus& status) = 0;
  // A host time to the player's raw microsecond clock; 0 when no conversion is known.
  virtual std::uint64_t host_to_local_us(std::uint64_t host_us) = 0;
  virtual bool hdr_mode() = 0;
  virtual std::optional<kp_types::color::HdrMetadata> hdr_metadata() = 0;
};

} // namespace gs_video::feedback
