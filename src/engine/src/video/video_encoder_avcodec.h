#pragma once
// FFmpeg encode sessions: an opened FFmpeg encoder configured from the chosen family, the
// client's request and the encode device; frames in, packets (with their parameter-set
// rewrites) out on the consumer's queue.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "cbs/cbs.h"
#include "video/encode_device.h"
#include "video/video.h"
#include "video/video_encoder.h"

namespace video {

// The corrected parameter sets of one session and the list of replacements that points
// into them. Packets share it, so it lives as long as the last packet that needs it.
struct rewrite_set_t {
  cbs::nal_t sps;
  cbs::nal_t vps;
  packet_raw_t::replace_list_t list;
};

class avcodec_encode_session_t : public encode_session_t {
public:
  avcodec_encode_session_t(avcodec_ctx_t ctx,
                           std::unique_ptr<platf::avcodec_encode_device_t> device,
                           int rewrite_mode);
  ~avcodec_encode_session_t() override;

  int convert(platf::img_t& img) override;
  void request_idr_frame() override;
  void request_normal_frame() override;
  void invalidate_ref_frames(std::int64_t first, std::int64_t last) override;
  bool set_bitrate(int kbps) override;
  // 0 when the frame was taken and every ready packet queued; -1 when the frame could not be
  // sent; otherwise FFmpeg's negative error from collecting packets.
  int encode(std::int64_t frame_nr, packet_queue_t& packets, stream::session_t* owner,
             std::optional<steady_time_t> capture_time) override;

  struct frame_slot_t {
    std::int64_t frame_index = -1;
    std::optional<steady_time_t> capture_time;
    steady_time_t submit_time;
  };

  avcodec_ctx_t avcodec_ctx;
  std::unique_ptr<platf::avcodec_encode_device_t> device;
  // The replacements every packet carries (possibly none), shared with the packets.
  std::shared_ptr<const packet_raw_t::replace_list_t> rewrites;
  // 0 none, 1 H.264 SPS, 2 HEVC VPS and SPS; back to 0 once the sets are built.
  int rewrite_mode;
  std::array<frame_slot_t, 16> frame_slots{};
};

// width, height: the size of the captured images.
std::unique_ptr<avcodec_encode_session_t>
make_avcodec_encode_session(platf::display_t* display, const encoder_t& encoder,
                            const config_t& request, int width, int height,
                            std::unique_ptr<platf::avcodec_encode_device_t> device);

// The request with SDR in place of an HDR mode the family's codec lacks.
config_t resolve_dynamic_range(const encoder_t& encoder, config_t request);

// The encoder frame rate for a request: exact NTSC rates for multiples of 29.97.
struct frame_rate_t {
  int num;
  int den;
};
frame_rate_t frame_rate_of(const config_t& request);

} // namespace video
