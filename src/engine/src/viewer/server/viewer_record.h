#pragma once
// One browser viewer as every part of the viewer server sees it: who it is, its peer
// connection and channels, its microphone, the rates and reports of its video, and where it
// is in its life. Held through shared references; the manager's table, the threads and the
// callbacks hold it or a weak reference.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/mic_messages.h"
#include "coach/coach.h"
#include "core/thread_safe.h"
#include "viewer/rtc/rtc_feedback.h"
#include "viewer/rtc/rtc_peer.h"
#include "viewer/webrtc_bitrate.h"

namespace input {
struct input_t;
}

namespace webrtc_viewer {

// What a signalling request is answered with: the answer and its resource on success, else a
// status and one sentence.
struct offer_result_t {
  int status = 0;
  std::string body;
  std::string location; // "whep/<id>" on success
};

// The owner's browser microphone, shared with the audio track's receive callback.
struct mic_state_t {
  std::mutex mutex;
  std::string label;     // the hub source's name: "<guest name> (browser)"
  bool accepted = false; // the audio track takes the browser's microphone
  int payload_type = 111; // the negotiated Opus type; other packets are dropped
  std::uint64_t source = 0;
  bool opened = false;
  mic_input::rtp_clock_t clock;
  std::uint32_t ssrc = 0;
  bool have_ssrc = false;
  bool closed = false; // set at teardown: packets are dropped from then on
};

// Negotiated video codec of a viewer.
enum class codec_e : int { h264 = 0, hevc = 1, av1 = 2 };

struct viewer_t {
  // Rates start from the configured browser bitrate and its floor.
  viewer_t();
  ~viewer_t();
  viewer_t(const viewer_t&) = delete;
  viewer_t& operator=(const viewer_t&) = delete;

  // Identity and signalling.
  std::string id;      // 32 lower-case hex digits; the WHEP resource is "whep/" + id
  std::string invite;  // the invite that admitted it; given back at teardown
  std::string address; // every log line about the viewer names it
  std::shared_ptr<viewer_rtc::peer_connection_t> pc;
  std::shared_ptr<mic_state_t> mic = std::make_shared<mic_state_t>();
  std::string guest_id; // empty for none
  std::atomic<bool> owner{false};

  // Input: its own lock guards the channels and the per-viewer state of the media parts.
  std::shared_ptr<input::input_t> input;
  std::mutex lock;
  std::vector<std::shared_ptr<viewer_rtc::data_channel_t>> channels; // at most two
  std::shared_ptr<viewer_rtc::data_channel_t> rewind_channel;        // "tfrw"

  // Video rates and reports.
  std::shared_ptr<std::atomic<int>> bitrate_kbps;
  codec_e codec = codec_e::h264;
  std::shared_ptr<viewer_rtc::rtcp_stats_t> rtcp = std::make_shared<viewer_rtc::rtcp_stats_t>();
  webrtc_bitrate::controller_t controller;
  std::string encode_key;  // the shared encode it is on, empty for none
  std::string budget_key;  // its entry in the host's upload budget, empty for none
  // The path probe; declared before the media threads so that it is joined after them.
  std::jthread probe_thread;

  // Coach and rewind.
  coach::member_t coach_member;
  std::atomic<bool> rewinding{false};
  std::weak_ptr<viewer_t> self;

  // The viewer's mailbox and its media threads, in the order they are started.
  safe::mail_t mail = std::make_shared<safe::mail_raw_t>();
  safe::mail_raw_t::event_t<bool> shutdown_event;
  safe::mail_raw_t::event_t<bool> idr_event;
  std::jthread audio_capture_thread;
  std::jthread video_thread;
  std::jthread audio_thread;
  std::jthread feedback_thread;

  // Supervision.
  std::atomic<int> pc_state{0}; // a viewer_rtc::state_e
  std::atomic<bool> closing{false};
  bool ready = false; // under the manager's mutex, with ready_at
  bool media_started = false;
  std::chrono::steady_clock::time_point ready_at{};
  std::uint64_t seq = 0;
  std::optional<std::chrono::steady_clock::time_point> disconnected_since;
  std::chrono::steady_clock::time_point media_epoch{};
};

// The log prefix of one viewer: "WebRTC viewer [<address>]".
std::string log_prefix(const viewer_t& viewer);

} // namespace webrtc_viewer
