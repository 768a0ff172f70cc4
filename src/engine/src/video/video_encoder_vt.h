#pragma once
// The VideoToolbox family's sessions: the native encoder's, fed the captured pixel buffers
// directly, where the request and device allow it, else FFmpeg's VideoToolbox encoder.

#include <cstdint>
#include <memory>
#include <optional>

#include "video/encode_device.h"
#include "video/video.h"
#include "video/video_encoder.h"

namespace platf::vt {
class encoder_t;
} // namespace platf::vt

namespace video {

class vt_encode_session_t : public encode_session_t {
public:
  vt_encode_session_t(std::unique_ptr<platf::vt::encoder_t> encoder,
                      std::unique_ptr<platf::avcodec_encode_device_t> device);
  // The compression session closes before the capture device is released.
  ~vt_encode_session_t() override;

  int convert(platf::img_t& img) override;
  void request_idr_frame() override;
  void request_normal_frame() override;
  void invalidate_ref_frames(std::int64_t first, std::int64_t last) override;
  bool set_bitrate(int kbps) override;
  // 0 when a packet was queued or the encoder dropped the frame; -1 otherwise.
  int encode(std::int64_t frame_nr, packet_queue_t& packets, stream::session_t* owner,
             std::optional<steady_time_t> capture_time) override;

  std::unique_ptr<platf::vt::encoder_t> vt_encoder;
  // A key frame is owed; cleared once a frame has come out of the encoder.
  bool force_idr = false;
  std::unique_ptr<platf::avcodec_encode_device_t> device;
};

bool uses_native_videotoolbox(const encoder_t& encoder, const config_t& request,
                              const platf::avcodec_encode_device_t& device);

// The family's session maker in the encoder table: the native session where
// uses_native_videotoolbox allows it, else an FFmpeg session.
std::unique_ptr<encode_session_t>
make_videotoolbox_session(platf::display_t* display, const encoder_t& encoder,
                          const config_t& request, int width, int height,
                          std::unique_ptr<platf::avcodec_encode_device_t> device);

std::unique_ptr<vt_encode_session_t>
make_vt_encode_session(platf::display_t* display, const encoder_t& encoder, const config_t& request,
                       std::unique_ptr<platf::avcodec_encode_device_t> device);

} // namespace video
