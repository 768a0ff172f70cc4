#pragma once
// The members of one shared encode and what the fan-out decides under their lock: each
// packet's routing by temporal layer, the capture geometry handed to every member, the layer
// statistics, and the key-frame requests merged by a hold so that many members joining or
// losing frames cost the encoder one key frame, not one each.
//
// Time is a parameter: the fan-out thread passes the steady clock's now.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/thread_safe.h"
#include "platform/input_types.h"
#include "video/video.h"
#include "video/video_capture.h"
#include "viewer_encodes/webrtc_encodes_layers.h"

namespace webrtc_encodes {

using steady_time_t = std::chrono::steady_clock::time_point;

// With two or more members a key frame is asked for at most this often.
inline constexpr std::chrono::milliseconds keyframe_hold{450};

// One viewer in one encode. Everything shared is the viewer's and outlives the membership.
struct member_t {
  std::string id;
  // Its "idr" (it asks for a key frame), "shutdown", "touch_port" and "coach_view" posts.
  std::shared_ptr<safe::mail_raw_t> mail;
  video::packet_queue_t packets;
  // Only the pause flag is read; none means not paused.
  std::shared_ptr<video::stream_controls_t> controls;
  // None means every layer.
  std::shared_ptr<std::atomic<int>> wanted_layer;
  route_t route;
};

// A packet's way to one member: its queue and the index of the member's previous packet.
struct delivery_t {
  video::packet_queue_t packets;
  std::int64_t previous = -1;
};

class members_t {
public:
  // idr: the encoder's key-frame event; touch_port: the capture geometry the capture raises.
  members_t(safe::mail_raw_t::event_t<bool> idr,
            safe::mail_raw_t::event_t<input::touch_port_t> touch_port);

  // Appends a member, hands it the known geometry and asks for a key frame.
  void add(member_t member, steady_time_t now);
  // Removes every member with this id; the number left.
  std::size_t remove(std::string_view id);
  std::size_t size() const;
  layer_stats_t layer_stats() const;

  // Counts and routes one packet; where it goes, in member order.
  std::vector<delivery_t> route(const video::packet_raw_t& packet, steady_time_t now);
  // No packet came: a held key-frame request may be due.
  void idle(steady_time_t now);
  // Every member's mailbox, for telling them their encode ended.
  std::vector<std::shared_ptr<safe::mail_raw_t>> mailboxes() const;

private:
  // Passes a pending key-frame request to the encoder unless the hold says wait; the lock is
  // held.
  void pass_keyframe_request(steady_time_t now);
  // A member with the posts the fan-out uses on every packet, taken once.
  struct entry_t {
    member_t member;
    safe::mail_raw_t::event_t<bool> asks_keyframe;
  };
  void share_port(const member_t& member) const;

  safe::mail_raw_t::event_t<bool> idr_;
  safe::mail_raw_t::event_t<input::touch_port_t> touch_port_;

  mutable std::mutex mutex_;
  std::vector<entry_t> members_;
  input::touch_port_t port_{};
  bool port_known_ = false;
  layer_stats_t stats_;
  bool keyframe_wanted_ = false;
  std::optional<steady_time_t> last_keyframe_;
};

// Hands packet to each delivery in order: copies to all but the last, which takes the packet
// itself; each carries its member's previous index. A stopped or full queue does as it was
// made to; a packet nobody takes is dropped here.
void deliver(std::vector<delivery_t>& deliveries, video::packet_t packet);

} // namespace webrtc_encodes
