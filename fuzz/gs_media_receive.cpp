// The second player's media receive path from raw datagrams: the video entry (plain and
// encrypted) through the RTP queue, the FEC repair and the depacketiser, and the audio FEC
// queue with its delivery. The input is a run of datagrams, each after a 2-byte length.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "gs_audio/queue.h"
#include "gs_video/stream.h"

namespace {

struct quiet_feedback_t : gs_video::feedback::VideoFeedback {
  void request_idr_frame() override {}
  void frame_loss(std::uint32_t, std::uint32_t) override {}
  void received_complete_frame(std::uint32_t, bool) override {}
  void saw_frame(std::uint32_t) override {}
  void frame_fec_status(const gs_video::wire::FrameFecStatus&) override {}
  std::uint64_t host_to_local_us(std::uint64_t) override { return 0; }
  bool hdr_mode() override { return false; }
  std::optional<kp_types::color::HdrMetadata> hdr_metadata() override { return std::nullopt; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 1 << 18) {
    return 0;
  }
  const std::uint8_t mode = data[0];
  const std::uint8_t variant = data[1];
  data += 2;
  size -= 2;

  gs_video::VideoConfig config;
  config.version = {7, 1, static_cast<std::int32_t>(300 + (variant & 0x7F) * 2), -1};
  config.packet_size = 64 + (variant & 0x3) * 64;
  config.video_format = (variant & 0x30) == 0 ? 0x1 : (variant & 0x30) == 0x10 ? 0x100 : 0x1000;
  config.reference_frame_invalidation = (variant & 0x40) != 0;
  config.frame_timing_extension = (variant & 0x80) != 0;
  config.encrypted = (mode & 2) != 0;
  config.key.fill(0x42);
  std::optional<gs_video::stream::ReceiveState> video;
  std::optional<gs_audio::queue::RtpAudioQueue> audio;
  if ((mode & 1) == 0) {
    video.emplace(config, std::make_shared<quiet_feedback_t>());
  } else {
    audio.emplace(std::array<std::int32_t, 4>{7, 1, 431, -1}, 5 + (variant & 3) * 5);
  }

  std::uint64_t now = 1000;
  while (size >= 2) {
    const std::size_t n = std::min<std::size_t>((data[0] << 8) | data[1], size - 2);
    const std::uint8_t* datagram = data + 2;
    if (video) {
      video->on_datagram(datagram, n, now);
      auto queue = video->pipeline().frame_queue();
      while (queue->size() > 0) {
        for (const auto& unit : queue->flush()) {
          (void)unit.to_access_unit();
        }
      }
    } else if (audio->add_packet(datagram, n, now) == gs_audio::queue::AddResult::Ready) {
      while (audio->get_queued_packet()) {
      }
    }
    now += 1000;
    data += 2 + n;
    size -= 2 + n;
  }
  return 0;
}
