#pragma once
// The depacketiser: turns each completed frame's packets into one decode unit (frame header
// stripped, payload gathered with its fragment list), keeps the decoder's picture chain
// intact after losses by waiting for an invalidated or IDR frame, and queues usable units in
// the frame queue the decoder thread takes them from.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "gs_video/config.h"
#include "gs_video/feedback.h"
#include "gs_video/lbq.h"
#include "gs_video/queue.h"
#include "kp_types/media.h"

namespace gs_video::depacketizer {

enum class FragmentKind : std::uint8_t { PictureData = 0, Sps = 1, Pps = 2, Vps = 3 };

struct Fragment {
  std::uint32_t length = 0;
  FragmentKind kind = FragmentKind::PictureData;
  friend bool operator==(const Fragment&, const Fragment&) = default;
};

struct DecodeUnit {
  std::vector<Fragment> fragments;
  std::shared_ptr<const std::vector<std::uint8_t>> data;
  std::uint64_t host_capture_time_us = 0;
  std::uint64_t local_capture_time_us = 0;
  std::uint64_t first_packet_time_us = 0;
  std::uint64_t completion_time_us = 0;
  std::uint64_t presentation_time_us = 0;
  std::optional<kp_types::color::HdrMetadata> hdr_metadata;
  kp_types::color::VideoColor color{};
  std::uint32_t frame_number = 0;
  std::uint32_t rtp_timestamp = 0;
  std::uint32_t host_processing_time_us = 0;
  std::uint32_t input_sequence = 0;
  std::uint16_t host_latency_tenths_ms = 0;
  bool key_frame = false;
  bool hdr = false;

  kp_types::media::AccessUnit to_access_unit() const;
};

inline constexpr std::size_t kFrameQueueSize = 15;

// Shared by the depacketiser and the decoder thread.
class FrameQueue {
public:
  explicit FrameQueue(std::shared_ptr<feedback::VideoFeedback> feedback)
      : feedback_{std::move(feedback)}, units_{kFrameQueueSize} {}

  // Blocks until a unit is queued; none once the queue is stopped.
  std::optional<DecodeUnit> wait_next() { return units_.wait_take(); }
  void stop() { units_.stop(); }
  std::vector<DecodeUnit> flush() { return units_.flush(); }
  lbq::Offer<DecodeUnit> offer(DecodeUnit unit) { return units_.offer(std::move(unit)); }
  std::size_t size() const { return units_.size(); }

  feedback::VideoFeedback& feedback() const { return *feedback_; }

  // Decoder-side flags.
  std::atomic<bool> key_frame_decoded{false};
  std::atomic<bool> drop_until_key_frame{false};
  std::atomic<bool> idr_requested{false};

private:
  std::shared_ptr<feedback::VideoFeedback> feedback_;
  lbq::Lbq<DecodeUnit> units_;
};

struct Counters {
  std::uint64_t delivered = 0;
  std::uint64_t dropped = 0; // corrupt, waiting or refused frames
};

class Depacketizer final : public queue::FrameSink {
public:
  Depacketizer(const VideoConfig& config, std::shared_ptr<feedback::VideoFeedback> feedback);

  void process_packet(const queue::Entry& packet, std::uint64_t completion_time_us) override;
  void notify_frame_lost(std::uint32_t frame, bool speculative) override;

  const std::shared_ptr<FrameQueue>& frame_queue() const { return frame_queue_; }
  bool key_frame_seen() const { return key_frame_seen_; }
  const Counters& counters() const { return counters_; }

private:
  enum class HeaderMode { None, Fixed, TwoSizes };

  void drop_frame_state();
  void drop_corrupt(std::uint32_t frame);
  void queue_fragment(const std::uint8_t* data, std::size_t length);
  void finish_frame(std::uint32_t frame, std::uint8_t extra_flags);
  void log(log::Level level, const std::string& line) const;

  log::Logger logger_;
  std::shared_ptr<feedback::VideoFeedback> feedback_;
  std::shared_ptr<FrameQueue> frame_queue_;
  std::vector<Fragment> fragments_;
  std::vector<std::uint8_t> frame_buffer_;
  HeaderMode header_mode_ = HeaderMode::None;
  std::size_t header_size_ = 0; // fixed size, or the large one of two
  std::uint64_t host_capture_time_ = 0;
  std::uint32_t host_processing_time_ = 0;
  std::uint32_t input_sequence_ = 0;
  std::uint64_t first_packet_time_ = 0;
  std::uint64_t stream_start_time_ = 0;
  std::uint64_t presentation_time_ = 0;
  std::uint64_t completion_time_ = 0;
  std::uint32_t next_frame_ = 1;
  std::uint32_t loss_range_start_ = 0;
  std::uint32_t last_packet_index_ = 0xFFFFFF;
  std::uint32_t rtp_timestamp_ = 0;
  int consecutive_drops_ = 0;
  std::uint16_t last_payload_length_ = 0;
  std::uint16_t host_latency_ = 0;
  bool nal_codec_;
  bool h264_;
  bool frame_type_in_header_;
  bool latency_in_header_;
  bool timing_extension_;
  bool idr_due_ = false;
  bool waiting_for_idr_ = true;
  bool waiting_for_rfi_ = false;
  bool frame_is_idr_ = false;
  bool rfi_disabled_;
  bool key_frame_seen_ = false;
  bool index_seen_ = false; // a stream packet index was taken: later ones are compared to it
  std::uint8_t color_space_;
  std::uint8_t color_range_;
  Counters counters_;
};

// The NAL type after a start code at data[offset], if one begins there.
std::optional<std::uint8_t> nal_type_at(bool h264, const std::uint8_t* data, std::size_t offset,
                                        std::size_t remaining);

} // namespace gs_video::depacketizer
