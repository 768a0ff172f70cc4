#pragma once
// One encode that several browser viewers share: its own capture and encoder thread
// ("webrtc::encode"), a fan-out thread ("webrtc::fanout") that hands every packet to each
// member's queue by temporal layer, the members and their key-frame requests, and the
// encode's layer statistics. The viewer server keeps these in a registry by placement key,
// adds and removes members, and writes the bitrate and controls; each viewer reads its own
// queue on its own thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/thread_safe.h"
#include "video/video.h"
#include "video/video_capture.h"
#include "viewer_encodes/webrtc_encodes_layers.h"
#include "viewer_encodes/webrtc_encodes_members.h"
#include "viewer_encodes/webrtc_encodes_packet.h"

namespace cursor_channel {
class link_t;
} // namespace cursor_channel

namespace webrtc_encodes {

class encode_t {
public:
  // Starts both threads. picture_box: the largest picture the capture fits into, width << 16
  // | height. Throws std::system_error ("thread constructor failed") when a thread cannot
  // start, after stopping the one already running.
  encode_t(std::string name, video::config_t config, video::capture_options_t options,
           std::shared_ptr<std::atomic<std::uint32_t>> picture_box);
  // Stops the capture and the fan-out; the members are not told "shutdown".
  ~encode_t();
  encode_t(const encode_t&) = delete;
  encode_t& operator=(const encode_t&) = delete;

  // Appends a member and asks for a key frame.
  void add(member_t member);
  // Removes every member with this id; the number left.
  std::size_t remove(std::string_view id);
  std::size_t size() const;
  layer_stats_t layer_stats() const;

  const std::string& name() const { return name_; }
  // The encode rate in kbps, read by the capture.
  const std::shared_ptr<std::atomic<int>>& bitrate() const { return bitrate_; }
  // Pause flag and frame-rate cap, written by the viewer server.
  const std::shared_ptr<video::stream_controls_t>& controls() const { return controls_; }
  // Filled by the capture; the viewer server connects every member to it.
  const std::shared_ptr<cursor_channel::link_t>& cursor_link() const { return cursor_link_; }

private:
  void run_fanout();
  void stop_threads();

  std::string name_;
  std::shared_ptr<std::atomic<int>> bitrate_;
  std::shared_ptr<video::stream_controls_t> controls_;
  std::shared_ptr<cursor_channel::link_t> cursor_link_;
  std::shared_ptr<safe::mail_raw_t> mail_;
  video::packet_queue_t video_packets_;
  safe::mail_raw_t::event_t<bool> idr_;
  safe::mail_raw_t::event_t<bool> shutdown_;
  members_t members_;
  std::atomic<bool> destroying_{false};
  std::thread encode_thread_;
  std::thread fanout_thread_;
};

} // namespace webrtc_encodes
