#pragma once
// The capture pipeline: one shared capture thread per source feeding every consumer's
// image event, each consumer's paced encode loop, the synchronous capture-and-encode mode
// for families that capture on the encoding thread, and the per-consumer entry
// video::capture that ties them together.

extern "C" {
#include <libavutil/rational.h>
}

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/crop_rect.h"
#include "video/display.h"
#include "video/encode_device.h"
#include "platform/view_region.h"
#include "core/sync_util.h"
#include "core/thread_safe.h"
#include "video/video.h"

namespace cursor_channel {
class link_t;
} // namespace cursor_channel


namespace webrtc_viewer {
struct share_crop_t;
} // namespace webrtc_viewer

namespace video {

struct encoder_t;

// The HDR state a consumer's player is told about ("hdr" mailbox entry).
struct hdr_info_raw_t {
  explicit hdr_info_raw_t(bool enabled = false, BL_HDR_METADATA metadata = {})
      : enabled{enabled}, metadata{metadata} {}
  bool enabled;
  BL_HDR_METADATA metadata;
};

// Limits that change while a consumer streams; every field is read and written atomically.
struct stream_controls_t {
  std::atomic<int> paused{0}; // bit 0: encode nothing
  std::atomic<int> fps_limit{0};
  std::atomic<int> bitrate_limit{0};
  std::atomic<int> budget_fps_limit{0};
  std::atomic<int> budget_bitrate_limit{0};
  std::atomic<int> min_fps{0};      // positive: minimum repeat rate, adaptive repeat on
  std::atomic<int> encoded_size{0}; // width << 16 | height, written by the encode loop
  // Frames that never reached the player, by reason, counted by the encode loop from the
  // stream's start: captured pictures replaced by a newer one while the encoder was still
  // busy with the previous frame (the newest is encoded, none waits in a queue), and frames
  // the encoder dropped itself.
  std::atomic<std::uint32_t> skipped_busy{0};
  std::atomic<std::uint32_t> dropped_by_encoder{0};
  // The encoder was found unable to hold the asked rate; said once per stream.
  std::atomic<bool> rate_short_said{false};

  int fps_cap() const;
  int bitrate_cap() const;
};

// Paces emitted frames to an interval; a non-positive interval lets every frame through.
class frame_pacer_t {
public:
  using time_point = std::chrono::steady_clock::time_point;

  explicit frame_pacer_t(std::chrono::nanoseconds interval)
      : interval_{interval}, tolerance_{interval / 8} {}

  bool should_encode(time_point now);
  std::optional<time_point> next_due() const { return due_; }
  std::chrono::nanoseconds interval() const { return interval_; }
  std::chrono::nanoseconds tolerance() const { return tolerance_; }

private:
  std::chrono::nanoseconds interval_;
  std::chrono::nanoseconds tolerance_;
  std::optional<time_point> due_;
};

// Whether an encoder holds the rate a stream asks for: counts the fresh captures it encodes
// and the ones it was too busy to take over a few seconds, once the encoder has settled.
class rate_watch_t {
public:
  using time_point = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::seconds settle{2};
  static constexpr std::chrono::seconds window{5};

  rate_watch_t(time_point start, double asked) : window_start_{start + settle}, asked_{asked} {}

  // A captured picture was encoded at `now`, after `skipped` others were passed over.
  void note(time_point now, std::uint64_t skipped);
  // The rate held over the window that ended, when it fell short of the asked rate while
  // the encoder passed captured pictures over (a still desktop is no shortfall); asked once
  // per window at most.
  std::optional<double> shortfall(time_point now);
  double asked() const { return asked_; }
  std::uint64_t skipped_in_window() const { return last_skipped_; }

private:
  time_point window_start_;
  double asked_;
  std::uint64_t frames_ = 0;
  std::uint64_t skipped_ = 0;
  std::uint64_t last_skipped_ = 0;
};

// The frame rate a request asks for: NTSC rates exactly, others as the closest fraction.
AVRational framerate_of(const config_t& config);
bool needs_frame_pacing(const config_t& config, AVRational capture_rate);
std::chrono::nanoseconds repeat_interval(double min_fps, int framerate,
                                         std::optional<std::chrono::nanoseconds> since_last_frame);
int capped_framerate(int framerate, int cap);
int effective_bitrate(int configured, int requested, int cap);

// One consumer's registration with a shared capture thread.
struct capture_ctx_t {
  std::shared_ptr<safe::event_t<std::shared_ptr<platf::img_t>>> images;
  config_t config;
  std::shared_ptr<cursor_channel::link_t> cursor_link;
};

using capture_ctx_queue_t = safe::queue_t<capture_ctx_t>;
using display_ref_t = sync_util::sync_t<std::weak_ptr<platf::display_t>>;

// The first context's configuration at the highest frame rate any context asks for (the
// earlier one on a tie). contexts must not be empty.
config_t effective_capture_config(std::vector<capture_ctx_t>& contexts,
                                  config_t capture_ctx_t::*member = &capture_ctx_t::config);

// Body of a shared capture thread.
void captureThread(std::shared_ptr<capture_ctx_queue_t> capture_ctx_queue,
                   display_ref_t& display_wp, AVRational& frame_rate,
                   safe::event_t<bool>& reinit_event, const encoder_t& encoder, bool guest);

// One consumer's encode loop; returns when the caller should rebuild or stop, false when no
// encode session could be made or primed (rebuilding at once would only fail again).
bool encode_run(int& frame_nr, std::shared_ptr<safe::mail_raw_t> mail,
                std::shared_ptr<safe::event_t<std::shared_ptr<platf::img_t>>> images,
                config_t config, std::shared_ptr<platf::display_t> display,
                std::unique_ptr<platf::encode_device_t> encode_device,
                safe::event_t<bool>& reinit_event, const encoder_t& encoder,
                stream::session_t* session, packet_queue_t packets, AVRational capture_rate,
                const std::function<bool()>& rebuild_check,
                const std::shared_ptr<std::atomic<int>>& bitrate_request,
                const std::shared_ptr<stream_controls_t>& controls);

// Per-consumer options; every shared member may be empty.
struct capture_options_t {
  bool fit = false;   // encode at the source size fitted into the box
  bool guest = false; // capture the guest source
  std::shared_ptr<webrtc_viewer::share_crop_t> share_crop;
  std::shared_ptr<platf::view_region_t> view;
  std::shared_ptr<std::atomic<int>> bitrate_request; // kbit/s, 0: none
  std::shared_ptr<std::atomic<std::uint32_t>> box;   // width << 16 | height, 0: config size
  bool follow_cursor = false;
  std::shared_ptr<stream_controls_t> controls;
  std::shared_ptr<cursor_channel::link_t> cursor_link;
};

// A shared asynchronous capture context: started with its first consumer, stopped with
// its last.
struct capture_thread_async_ctx_t {
  std::shared_ptr<capture_ctx_queue_t> capture_ctx_queue;
  std::jthread capture_thread;
  safe::event_t<bool> reinit_event;
  const encoder_t* encoder_p = nullptr;
  display_ref_t display_wp;
  AVRational frame_rate{0, 1};
};

int start_capture_async(capture_thread_async_ctx_t& ctx);
int start_capture_guest_async(capture_thread_async_ctx_t& ctx);
void end_capture_async(capture_thread_async_ctx_t& ctx);

// Encodes one consumer's video until it shuts down: frames go to the process-wide
// "video_packets" queue, owned by session.
void capture(std::shared_ptr<safe::mail_raw_t> mail, config_t config, stream::session_t* session);
void capture(std::shared_ptr<safe::mail_raw_t> mail, config_t config, stream::session_t* session,
             packet_queue_t packets, capture_options_t options);

void capture_async(std::shared_ptr<safe::mail_raw_t> mail, config_t& config,
                   stream::session_t* session, packet_queue_t packets,
                   const capture_options_t& options);
void capture_async_on(capture_thread_async_ctx_t* ctx,
                      const std::shared_ptr<safe::mail_raw_t>& mail,
                      const std::shared_ptr<safe::event_t<std::shared_ptr<platf::img_t>>>& images,
                      config_t& config, stream::session_t* session, packet_queue_t packets,
                      const capture_options_t& options);

// The encode device of the chosen family for a request on a display; null when none fits.
std::unique_ptr<platf::encode_device_t>
make_encode_device(platf::display_t& display, const encoder_t& encoder, const config_t& config);

struct fitted_size_t {
  int width;
  int height;
};
// The source scaled down (never up) into the box, both sides even and at least 2.
fitted_size_t fit_display_size(int source_width, int source_height, int box_width, int box_height);

// How one frame of a consumer is cut from its display.
enum class crop_kind_e : int {
  full = 0,
  crop = 1,
  hold = 2,
};
struct share_facts_t {
  bool isolate = false;
  bool capturable = true;
  platf::crop_rect_t window; // desktop coordinates
};
struct crop_plan_t {
  crop_kind_e kind = crop_kind_e::full;
  platf::crop_rect_t rect; // desktop coordinates (kind crop)
  platf::norm_rect_t view;
  int source_width = 0;
  int source_height = 0;
};
// display_rect: the display's origin and pixel size.
crop_plan_t plan_crop(const platf::norm_rect_t& view, const share_facts_t& share,
                      const platf::crop_rect_t& display_rect);

// Raises the HDR state of a new encode device on the consumer's "hdr" entry.
void send_hdr_info(platf::display_t& display, const platf::encode_device_t& device,
                   safe::mail_raw_t& mail);

// --- Synchronous mode: one thread captures and encodes for every session ---------------

struct sync_session_ctx_t {
  safe::event_t<bool>* join_event = nullptr;
  safe::mail_raw_t::event_t<bool> shutdown_event;
  packet_queue_t packets;
  safe::mail_raw_t::event_t<bool> idr_event;
  // The session's mailbox, for its "hdr", "touch_port" and "coach_view" entries.
  std::shared_ptr<safe::mail_raw_t> mail;
  config_t config{};
  int frame_nr = 1;
  stream::session_t* session = nullptr;
};

struct sync_session_t {
  sync_session_ctx_t* ctx = nullptr;
  std::unique_ptr<encode_session_t> session;
};

using sync_session_queue_t = safe::queue_t<std::unique_ptr<sync_session_ctx_t>>;

struct capture_thread_sync_ctx_t {
  std::shared_ptr<sync_session_queue_t> sync_session_queue =
      std::make_shared<sync_session_queue_t>(30);
};

int start_capture_sync(capture_thread_sync_ctx_t& ctx);
void end_capture_sync(capture_thread_sync_ctx_t& ctx);
void captureThreadSync();
platf::capture_e encode_run_sync(std::vector<std::unique_ptr<sync_session_ctx_t>>& contexts,
                                 sync_session_queue_t& queue,
                                 std::vector<std::string>& display_names, int& display_index);
std::optional<sync_session_t> make_synced_session(platf::display_t* display,
                                                  const encoder_t& encoder, platf::img_t& image,
                                                  sync_session_ctx_t& ctx);
// Joins the synchronous thread and waits until it lets this session go.
void capture_sync(std::shared_ptr<safe::mail_raw_t> mail, const config_t& config,
                  stream::session_t* session, packet_queue_t packets);

// The process-wide contexts.
extern safe::shared_t<capture_thread_async_ctx_t> capture_thread_async;
extern safe::shared_t<capture_thread_async_ctx_t> capture_thread_guest_async;
extern safe::shared_t<capture_thread_sync_ctx_t> capture_thread_sync;

} // namespace video
