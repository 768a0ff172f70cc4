#pragma once
// A browser viewer's video frames, stage by stage as the GameStream sender keeps them: capture
// to encode, encode, packetize (the encode's end to the frame's first packet on the socket; of
// it, the hand-over to the peer connection, which is the shared encode's fan-out and the
// viewer's queue) and send (the first packet to the last). Summed into a line about once a
// second. A shared encode's copies for its other members carry no encode times: theirs show
// the send stage alone.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "budget/frame_timing.h"
#include "video/video.h"

namespace webrtc_viewer {

class video_timing_t {
public:
  using time_point = std::chrono::steady_clock::time_point;

  // The two ends of a frame, in either order (the stack may send it before the video thread
  // has learnt its RTP time): the video thread handed it to the peer connection, which gave it
  // that RTP time; its first and last packet went to the socket. Each gives the summary of the
  // period once one is complete.
  std::optional<std::string> handed(std::uint32_t rtp_timestamp, const video::packet_raw_t& packet,
                                    time_point now);
  std::optional<std::string> sent(std::uint32_t rtp_timestamp, time_point first, time_point last);

private:
  struct pending_t {
    std::uint32_t rtp_timestamp = 0;
    frame_timing::frame_record_t record;
    time_point handed;
  };
  struct early_t {
    std::uint32_t rtp_timestamp = 0;
    time_point first;
    time_point last;
  };

  // Under mutex_.
  std::optional<std::string> complete(pending_t frame, time_point first, time_point last);

  std::mutex mutex_;
  std::deque<pending_t> pending_; // handed, not sent yet, in that order
  std::deque<early_t> early_;     // sent, not handed yet
  frame_timing::stats_t stats_;
  frame_timing::stats_t::stage_t handover_;
};

} // namespace webrtc_viewer
