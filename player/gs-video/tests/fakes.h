#pragma once
// Recording stand-ins for the control stream's feedback and the depacketiser.

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gs_video/feedback.h"
#include "gs_video/log.h"
#include "gs_video/queue.h"

namespace gs_video_test {

struct feedback_t : gs_video::feedback::VideoFeedback {
  std::mutex mutex;
  int idr_requests = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> losses;
  std::vector<std::uint32_t> complete;
  std::vector<std::uint32_t> seen;
  std::vector<gs_video::wire::FrameFecStatus> statuses;

  void request_idr_frame() override {
    std::lock_guard lock{mutex};
    ++idr_requests;
  }
  void frame_loss(std::uint32_t first, std::uint32_t last) override {
    std::lock_guard lock{mutex};
    losses.emplace_back(first, last);
  }
  void received_complete_frame(std::uint32_t frame, bool) override {
    std::lock_guard lock{mutex};
    complete.push_back(frame);
  }
  void saw_frame(std::uint32_t frame) override {
    std::lock_guard lock{mutex};
    seen.push_back(frame);
  }
  void frame_fec_status(const gs_video::wire::FrameFecStatus& status) override {
    std::lock_guard lock{mutex};
    statuses.push_back(status);
  }
  std::uint64_t host_to_local_us(std::uint64_t) override { return 0; }
  bool hdr_mode() override { return false; }
  std::optional<kp_types::color::HdrMetadata> hdr_metadata() override { return std::nullopt; }
};

// Collects each delivered frame's payload bytes (everything after the video header).
struct sink_t : gs_video::queue::FrameSink {
  struct frame_t {
    std::uint32_t frame = 0;
    std::vector<std::uint16_t> sequences;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<frame_t> frames;
  std::vector<std::pair<std::uint32_t, bool>> lost;

  void process_packet(const gs_video::queue::Entry& packet, std::uint64_t) override {
    const std::uint8_t* p = packet.buffer.data.get();
    const std::size_t header = gs_video::queue::rtp_header_size(p[0]) + 16;
    std::uint32_t frame = 0;
    std::memcpy(&frame, p + header - 12, 4);
    if (frames.empty() || frames.back().frame != frame || (p[header - 8] & 0x04 && p[header - 5] >> 4 == 0)) {
      frames.push_back({frame, {}, {}});
    }
    frames.back().sequences.push_back(packet.sequence);
    frames.back().bytes.insert(frames.back().bytes.end(), p + header, p + packet.length);
  }
  void notify_frame_lost(std::uint32_t frame, bool speculative) override {
    lost.emplace_back(frame, speculative);
  }
};

struct log_lines_t {
  std::vector<std::string> lines;
  gs_video::log::Logger logger() {
    return [this](gs_video::log::Level, std::string_view, std::string_view line) {
      lines.emplace_back(line);
    };
  }
  bool has(const std::string& text) const {
    for (const auto& l : lines) {
      if (l.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
};

} // namespace gs_video_test
