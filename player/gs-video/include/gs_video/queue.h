#pragma once
// The RTP video queue: collects the packets of the current FEC block, drops stale, duplicate
// and out-of-range ones, recovers missing data packets with the erasure code as soon as
// enough are in, and hands each completed frame's data packets in sequence order to the
// frame sink (the depacketiser). Used by the receive thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gs_video/config.h"
#include "gs_video/fec.h"
#include "gs_video/feedback.h"

namespace gs_video::queue {

// Offsets inside the 16-byte video packet header that follows the RTP header.
inline constexpr std::size_t kVideoHeaderSize = 16;
inline constexpr std::size_t kOffStreamPacketIndex = 0;
inline constexpr std::size_t kOffFrameNumber = 4;
inline constexpr std::size_t kOffFlags = 8;
inline constexpr std::size_t kOffExtraFlags = 9;
inline constexpr std::size_t kOffMultiFecFlags = 10;
inline constexpr std::size_t kOffMultiFecBlocks = 11;
inline constexpr std::size_t kOffFecInfo = 12;
inline constexpr std::uint8_t kFlagPictureData = 0x01;
inline constexpr std::uint8_t kFlagEndOfFrame = 0x02;
inline constexpr std::uint8_t kFlagStartOfFrame = 0x04;

inline std::size_t rtp_header_size(std::uint8_t byte0) {
  return (byte0 & 0x10) != 0 ? 16 : 12;
}

struct Buffer {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t capacity = 0;
};

struct Entry {
  Buffer buffer;
  std::size_t length = 0;
  std::uint64_t receive_time_us = 0; // the block's first packet, set when the block completes
  std::uint64_t presentation_time_us = 0;
  std::uint32_t rtp_timestamp = 0;
  std::uint16_t sequence = 0;
  std::uint8_t byte0 = 0;
  bool parity = false;
};

// Where completed frames and lost frames go.
class FrameSink {
public:
  virtual ~FrameSink() = default;
  // One data packet of a completed frame, in order; completion_time_us: the receive time of
  // the packet that completed the frame.
  virtual void process_packet(const Entry& packet, std::uint64_t completion_time_us) = 0;
  virtual void notify_frame_lost(std::uint32_t frame, bool speculative) = 0;
};

struct Counters {
  std::uint64_t recovered_shards = 0; // data packets rebuilt from parity
  std::uint64_t dropped_packets = 0;
};

class RtpVideoQueue {
public:
  explicit RtpVideoQueue(const VideoConfig& config);
  RtpVideoQueue(const RtpVideoQueue&) = delete;
  RtpVideoQueue& operator=(const RtpVideoQueue&) = delete;
  ~RtpVideoQueue();

  // Takes the buffer; true when the packet was kept, false when it was dropped (the buffer
  // went back to the pool).
  bool add_packet(FrameSink& sink, feedback::VideoFeedback& feedback, Buffer buffer,
                  std::size_t length, std::uint64_t receive_time_us);

  // A pooled buffer, or a new zeroed one of the standard size.
  Buffer take_buffer();
  void recycle(Buffer buffer);

  std::size_t buffer_size() const { return buffer_size_; }
  std::uint32_t current_frame() const { return current_frame_; }
  const Counters& counters() const { return counters_; }

private:
  enum class Reconstruct { Complete, NotYet, NoCode };

  std::optional<Entry> queue_packet(Entry entry, bool recovered);
  void purge_pending();
  void purge_completed();
  Reconstruct reconstruct_frame(FrameSink& sink, feedback::VideoFeedback& feedback);
  void stage_complete_fec_block();
  void report_final_frame_fec_status(feedback::VideoFeedback& feedback);
  void submit_completed_frame(FrameSink& sink, std::uint64_t receive_time_us);
  void frame_lost(FrameSink& sink, std::uint32_t frame);
  bool drop(Buffer buffer);
  void debug(const std::string& line) const;

  log::Logger logger_;
  std::vector<Entry> pending_;
  std::vector<Entry> completed_;
  std::vector<Buffer> pool_;
  std::size_t packet_size_;
  std::size_t buffer_size_;
  std::optional<fec::ReedSolomon> code_;

  std::uint64_t block_start_time_ = 0;
  std::uint16_t lowest_sequence_ = 0;
  std::uint16_t highest_sequence_ = 0;
  std::uint16_t first_parity_sequence_ = 0;
  std::uint16_t data_packets_ = 0;
  std::uint16_t parity_packets_ = 0;
  std::uint16_t data_received_ = 0;
  std::uint16_t parity_received_ = 0;
  std::uint16_t highest_received_ = 0;
  std::uint8_t fec_percentage_ = 0;
  std::uint16_t next_contiguous_ = 0;
  std::uint16_t missing_packets_ = 0;
  std::uint32_t current_frame_ = 1;
  int host_major_;
  bool started_ = false; // a block has begun: the contiguous sequence number means something
  bool in_order_ = false;
  bool loss_reported_ = false;
  bool multi_fec_capable_;
  bool out_of_sequence_seen_ = false;
  std::uint64_t last_out_of_sequence_time_ = 0;
  bool speculative_invalidation_;
  std::uint8_t current_block_ = 0;
  std::uint8_t last_block_ = 0;
  Counters counters_;
};

} // namespace gs_video::queue
