#pragma once
// One browser viewer as every part of the viewer server sees it: who it is, its peer
// connection and channels, its microphone, the rates and reports of its video, and where it
// is in its life. Held through shared references; the manager's table, the threads and the
// callbacks hold it or a weak reference.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/mic_messages.h"
#include "budget/stream_budget_planner.h"
#include "budget/stream_budget_vocabulary.h"
#include "coach/coach.h"
#include "coach/cursor_channel.h"
#include "coach/service/cursor_hub.h"
#include "coach/service/cursor_sender.h"
#include "core/thread_safe.h"
#include "budget/stream_budget_probe.h"
#include "guest/guest_permissions.h"
#include "input/guest_input/guest_input_rate.h"
#include "input/guest_input/guest_input_translator.h"
#include "input/guest_input/guest_input_view.h"
#include "platform/view_region.h"
#include "video/video_capture.h"
#include "viewer/encodes/webrtc_encodes_placement.h"
#include "viewer/rtc/rtc_feedback.h"
#include "viewer/rtc/rtc_peer.h"
#include "viewer/webrtc_bitrate.h"

namespace input {
struct input_t;
}

namespace webrtc_viewer {

class ws_session_t;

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

// The page's path-probe reports, handed to the probe that waits for them.
struct probe_mailbox_t {
  std::mutex mutex;
  std::condition_variable cv;
  stream_budget::probe::report_t report; // under mutex
  bool has_report = false;               // under mutex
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
  guest_input::translator_t translator;    // under lock
  guest_input::rate_limiter_t input_limiter; // under lock: one budget for every limited message
  // The last activity reported to the guest registry, so that reports stay sparse.
  std::optional<std::pair<guest_session::activity_e, std::chrono::steady_clock::time_point>>
      last_activity; // under lock

  // Input rights as the supervision loop keeps them; the first value comes with the media.
  std::optional<guest_session::permissions_t> effective; // under lock
  std::atomic<std::uint32_t> granted_mask{0};
  std::atomic<bool> track_activity{false}; // the granted mask is not 0
  std::atomic<bool> input_synced{false};   // the page asked for control states
  std::atomic<std::uint32_t> sync_token{0};
  std::mutex control_state_mutex;
  std::vector<std::uint8_t> last_control_state; // under control_state_mutex

  // What the page asked for; filled by its input messages, read under lock.
  struct prefs_t {
    bool data_saver = false;
    int max_height = 0;
    int max_fps = 0;
    int max_kbps = 0;
    int goal = 0; // on the wire: 1 performance, 2 balanced, 3 quality; 0 none
    int picture_height = 0;
    int picture_fps = 0;
    bool overscan = false; // widen view regions by the configured margin
  };
  int viewport_width = 1920; // under lock
  int viewport_height = 1080;
  prefs_t prefs;             // under lock
  std::shared_ptr<platf::view_region_t> view = std::make_shared<platf::view_region_t>();
  std::chrono::steady_clock::time_point view_at{}; // under lock: the last region taken
  std::uint64_t applied_view_generation = 0; // the video thread's
  std::atomic<std::uint8_t> view_role{0};    // a guest_input::view_role_e
  std::atomic<bool> role_changed{false};     // cleared by the supervision loop
  std::mutex role_lock;
  guest_input::role_gate_t role_gate; // under role_lock
  std::atomic<bool> hidden{false};    // the page reported itself hidden
  // What the page says it can do; 0x200: it draws coach marks.
  std::atomic<std::uint32_t> caps{0};

  // Video rates and reports.
  std::shared_ptr<std::atomic<int>> bitrate_kbps;
  codec_e codec = codec_e::h264;
  std::shared_ptr<viewer_rtc::rtcp_stats_t> rtcp = std::make_shared<viewer_rtc::rtcp_stats_t>();
  webrtc_bitrate::controller_t controller;
  std::atomic<std::uint64_t> video_bytes{0}; // video payload sent
  std::atomic<int> probe_ceiling_kbps{0};    // set by the encode plan; 0 for none

  // Upload budget and picture caps.
  std::string budget_key; // its entry in the host's upload budget, empty for none
  std::optional<stream_budget::plan_t> plan;
  int goal = 1; // a stream_budget::goal_e
  std::shared_ptr<std::atomic<std::uint32_t>> encode_box =
      std::make_shared<std::atomic<std::uint32_t>>(0); // width << 16 | height
  std::atomic<int> budget_height{0};
  std::shared_ptr<video::stream_controls_t> controls = std::make_shared<video::stream_controls_t>();
  bool probed = false;
  std::shared_ptr<probe_mailbox_t> probe_mailbox = std::make_shared<probe_mailbox_t>();
  // The path probe; declared before the media threads so that it is joined after them.
  std::jthread probe_thread;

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
  // The WebSocket fallback's or the sidecar's session; set before the viewer is ready.
  std::shared_ptr<ws_session_t> ws;
  // Served through the sidecar, which reports its round trip and dropped frames.
  bool webtransport = false;
  std::atomic<std::int32_t> wt_rtt{-1}; // ms; negative until the sidecar reports one
  std::atomic<std::uint32_t> wt_dropped{0};
  std::optional<std::chrono::steady_clock::time_point> keyframe_asked_at; // under lock
  std::atomic<bool> closing{false};
  bool ready = false; // under the manager's mutex, with ready_at
  bool media_started = false;
  std::chrono::steady_clock::time_point ready_at{};
  std::uint64_t seq = 0;
  std::optional<std::chrono::steady_clock::time_point> disconnected_since;
  std::chrono::steady_clock::time_point media_epoch{};
  // The supervision loop's measurements of the running media.
  std::optional<std::chrono::steady_clock::time_point> media_started_at;
  std::optional<std::chrono::steady_clock::time_point> last_measurement;
  std::uint64_t last_sent_bytes = 0;
  std::int32_t last_drop_episodes = 0; // the session's counter at the previous measurement
  std::uint32_t last_wt_dropped = 0;   // the sidecar's counter at the previous measurement
  int sent_kbps = 0; // 0 when not measurable
  double loss = 0;   // from the last fresh receiver report, else 0
  std::optional<int> lowest_rtt;
  std::optional<std::chrono::steady_clock::time_point> last_stats_line;
  std::optional<stream_budget::path_e> cached_path;

  // The cursor channel, for a page that draws the host cursor itself. Last, so that the
  // subscription, whose samples use the fields above, ends before any of them goes.
  std::mutex cursor_lock;
  cursor_channel::hub_t* cursor_hub = nullptr;             // none: the process-wide one
  std::shared_ptr<cursor_channel::link_t> cursor_link;     // under cursor_lock
  std::unique_ptr<cursor_channel::sender_t> cursor_sender; // under cursor_lock; made once
  bool cursor_ended = false; // under cursor_lock: the viewer's end stopped the samples
  std::unique_ptr<cursor_channel::hub_t::subscription_t> cursor_subscription; // under cursor_lock
};

// The log prefix of one viewer: "WebRTC viewer [<address>]".
std::string log_prefix(const viewer_t& viewer);

} // namespace webrtc_viewer
