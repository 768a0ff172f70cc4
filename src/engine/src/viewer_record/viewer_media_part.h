#pragma once
// A browser viewer's media part: its peer connection, its microphone, the rates and reports
// of its video, its upload budget and picture caps, its place on an encode, and the threads
// that send its media. The part owns:
// - the media threads (`audio_capture_thread`, `video_thread`, `audio_thread`), started by the
//   media start in that order and woken through `mail`, and the path probe's `probe_thread`;
// - the microphone's lock (`mic_state_t::mutex`) and the probe mailbox's
//   (`probe_mailbox_t::mutex`), each guarding its own record only.
// The rest is written while negotiating, before the media threads start, or by the manager's
// supervision thread (its budget, plan and placement passes); what the media threads read
// while it changes is atomic or shared behind its own lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "audio/mic_messages.h"
#include "budget/stream_budget_planner.h"
#include "budget/stream_budget_probe.h"
#include "budget/stream_budget_vocabulary.h"
#include "core/thread_safe.h"
#include "video/video_capture.h"
#include "viewer_encodes/webrtc_encodes_placement.h"
#include "viewer_rtc/rtc_feedback.h"
#include "viewer_rtc/rtc_peer.h"
#include "viewer_record/viewer_video_timing.h"
#include "viewer/webrtc_bitrate.h"

namespace webrtc_viewer {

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

// The page's path-probe reports, handed to the probe that waits for them.
struct probe_mailbox_t {
  std::mutex mutex;
  std::condition_variable cv;
  stream_budget::probe::report_t report; // under mutex
  bool has_report = false;               // under mutex
};

// Negotiated video codec of a viewer.
enum class codec_e : int { h264 = 0, hevc = 1, av1 = 2 };

struct media_part_t {
  // Rates start from the configured browser bitrate and its floor.
  media_part_t();
  ~media_part_t();
  media_part_t(const media_part_t&) = delete;
  media_part_t& operator=(const media_part_t&) = delete;

  std::shared_ptr<viewer_rtc::peer_connection_t> pc;
  std::shared_ptr<mic_state_t> mic = std::make_shared<mic_state_t>();

  // Video rates and reports.
  std::shared_ptr<std::atomic<int>> bitrate_kbps;
  codec_e codec = codec_e::h264;
  std::shared_ptr<viewer_rtc::rtcp_stats_t> rtcp = std::make_shared<viewer_rtc::rtcp_stats_t>();
  webrtc_bitrate::controller_t controller;
  std::atomic<std::uint64_t> video_bytes{0}; // video payload sent
  std::atomic<int> probe_ceiling_kbps{0};    // set by the encode plan; 0 for none
  // The video's stages, shared with the peer connection's send callback.
  std::shared_ptr<video_timing_t> video_timing = std::make_shared<video_timing_t>();

  // Upload budget and picture caps.
  std::string budget_key; // its entry in the host's upload budget, empty for none
  std::optional<stream_budget::plan_t> plan;
  stream_budget::goal_e goal = stream_budget::goal_e::balanced;
  std::shared_ptr<std::atomic<std::uint32_t>> encode_box =
      std::make_shared<std::atomic<std::uint32_t>>(0); // width << 16 | height
  std::atomic<int> budget_height{0};
  std::shared_ptr<video::stream_controls_t> controls = std::make_shared<video::stream_controls_t>();
  bool probed = false;
  std::shared_ptr<probe_mailbox_t> probe_mailbox = std::make_shared<probe_mailbox_t>();
  std::jthread probe_thread; // the path probe

  // Placement on an encode.
  std::string encode_key; // the encode it is on, empty for none
  webrtc_encodes::placement_t placement;
  std::shared_ptr<std::atomic<int>> layers = std::make_shared<std::atomic<int>>(3);
  int tier_cap = 0; // kept by the encode plan
  bool slow = false;
  // The encode plan's move in waiting: the key its placement asks for while that differs
  // from encode_key (empty for none), and since when; and the placement's encoder-limit mark
  // while the viewer is on the encode its placement asks for.
  std::string pending_key;
  std::chrono::steady_clock::time_point pending_since{};
  bool encoder_mark = false;
  std::uint64_t applied_view_generation = 0; // the video thread's
  // The clock the media's times count from; set by the media start.
  std::chrono::steady_clock::time_point media_epoch{};

  // The mailbox and the media threads, in the order they are started.
  safe::mail_t mail = std::make_shared<safe::mail_raw_t>();
  safe::mail_raw_t::event_t<bool> shutdown_event;
  safe::mail_raw_t::event_t<bool> idr_event;
  std::jthread audio_capture_thread;
  std::jthread video_thread;
  std::jthread audio_thread;
};

} // namespace webrtc_viewer
