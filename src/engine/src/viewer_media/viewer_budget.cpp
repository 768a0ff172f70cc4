// One place decides a browser viewer's rate: where it starts, how the host's upload budget
// bounds it, the picture box and frame-rate cap its encode reads, and whether its path is worth
// a probe.
#include "viewer_media/viewer_budget.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "budget/stream_budget_bands.h"
#include "budget/stream_budget_estimator.h"
#include "budget/stream_budget_path.h"
#include "budget/stream_budget_planner.h"
#include "config/config.h"
#include "core/logging.h"
#include "core/thread_name.h"
#include "guest/guest_session.h"
#include "guest_input/guest_input_view.h"
#include "net/webrtc_transport_peer.h"
#include "video/video_status.h"
#include "viewer_encodes/webrtc_encodes_placement.h"
#include "viewer_media/viewer_probe.h"
#include "viewer_record/viewer_record.h"

namespace webrtc_viewer {
namespace {

using namespace std::chrono_literals;

// Packet headers and RTCP on top of the media, as the budget counts a browser's stream.
constexpr double browser_overhead = 1.08;
// The first seconds of media say little about the path; the probe waits them out.
constexpr auto probe_settle_time = 3s;
constexpr double max_round_trip_ms = 3'600'000;
// Shown to the budget while nothing has been captured yet.
constexpr int budget_unknown_height = 1080;

webrtc_encodes::resolved_picture_t budget_requested_picture(const input_part_t& input,
                                                            bool guest_caps) {
  return webrtc_encodes::resolve_picture(input.prefs.picture_height, input.prefs.picture_fps,
                                         picture_limits(video::captured_display(), guest_caps));
}

int budget_top_height() {
  const auto display = video::captured_display();
  const int height =
      display && display->height > 0 ? static_cast<int>(display->height) : budget_unknown_height;
  return std::min(config::webrtc.webrtc_max_height, height);
}

// What the page asked for, copied under the viewer's lock.
struct budget_wishes_t {
  input_part_t::prefs_t prefs;
  int viewport_width = 0;
  int viewport_height = 0;
  webrtc_encodes::resolved_picture_t picture; // without the guest caps
};

budget_wishes_t read_budget_wishes(input_part_t& input) {
  std::lock_guard lg{input.lock};
  return {input.prefs, input.viewport_width, input.viewport_height,
          budget_requested_picture(input, false)};
}

std::string budget_guest_name(const guest_record_t& record) {
  if (!record.guest_id.empty()) {
    if (const auto guest = guest_session::registry().get(record.guest_id);
        guest && !guest->name.empty()) {
      return guest->name;
    }
  }
  return record.address;
}

stream_budget::path_e budget_path_of(viewer_t& viewer) {
  if (!config::stream.stream_remote_limit && viewer.supervision.cached_path) {
    return *viewer.supervision.cached_path;
  }
  // The sidecar's client reaches it over UDP like any other peer; a browser's own WebSocket
  // rides TCP.
  if (viewer.supervision.ws) {
    return viewer.supervision.webtransport
               ? stream_budget::classify(false, false, viewer.guest.address,
                                         viewer.supervision.lowest_rtt)
               : stream_budget::path_e::tcp;
  }
  if (!viewer.media.pc) {
    return stream_budget::path_e::internet;
  }
  std::optional<pair_facts_t> pair;
  if (const auto selected = viewer.media.pc->selected_pair()) {
    pair = pair_facts(*selected);
  }
  return budget_path(pair, viewer.supervision.lowest_rtt);
}

stream_budget::session_facts_t budget_facts_of(const viewer_t& viewer, stream_budget::path_e path,
                                               const budget_wishes_t& wishes) {
  const auto& web = config::webrtc;
  stream_budget::session_facts_t facts;
  facts.id = viewer.media.budget_key;
  facts.name = budget_guest_name(viewer.guest);
  facts.kind = stream_budget::kind_e::browser;
  facts.path = path;
  const int goal = wishes.prefs.goal;
  facts.goal = goal >= 1 && goal <= 3
                   ? stream_budget::goal_from_wire(static_cast<std::uint8_t>(goal))
                         .value_or(stream_budget::config_goal())
                   : stream_budget::config_goal();
  facts.codec = static_cast<int>(viewer.media.codec);
  facts.height = budget_top_height();
  facts.fps = web.webrtc_fps;
  const int height_cap = stream_budget::min_pos(wishes.prefs.max_height, web.webrtc_max_height);
  facts.viewer_height_cap =
      wishes.picture.height > 0
          ? stream_budget::min_pos(wishes.picture.height, height_cap)
          : guest_input::encode_bound(wishes.viewport_width, wishes.viewport_height,
                                      web.webrtc_max_width, height_cap)
                .height;
  facts.viewer_fps_cap = stream_budget::min_pos(wishes.prefs.max_fps, wishes.picture.fps);
  facts.height_requested = wishes.picture.height > 0;
  facts.fps_requested = wishes.picture.fps > 0;
  if (!viewer.guest.owner) {
    const auto caps = config::stream_limits();
    facts.host_height_cap = caps.guest_max_height;
    facts.host_fps_cap = caps.guest_max_fps;
  }
  facts.client_cap_kbps = wishes.prefs.max_kbps;
  facts.auto_cap_kbps = viewer.supervision.cached_path
                            ? stream_budget::auto_max_kbps(*viewer.supervision.cached_path)
                            : 0;
  if (!viewer.media.encode_key.empty() && viewer.media.placement.shared &&
      viewer.media.placement.height > 0) {
    facts.tier = webrtc_encodes::tier_name(viewer.media.placement.height);
  }
  facts.overhead_factor = browser_overhead;
  return facts;
}

stream_budget::sample_t budget_sample_of(const viewer_t& viewer,
                                         std::chrono::steady_clock::time_point now) {
  stream_budget::sample_t sample;
  sample.sent_kbps = wire_kbps(viewer.supervision.sent_kbps);
  sample.congested = viewer.media.controller.congested();
  if (const auto congestion = viewer.media.controller.congestion_kbps(now)) {
    sample.delivered_kbps = wire_kbps(*congestion);
    sample.has_delivered = true;
  }
  sample.encoded_kbps = viewer.supervision.sent_kbps;
  sample.loss = viewer.supervision.loss;
  return sample;
}

// A browser's encoder cap is already the smaller of its rung and its allowance; 0 means the
// budget sets no cap.
int plan_kbps(const stream_budget::plan_t& plan) {
  return plan.encoder_cap_kbps;
}

std::string plan_picture_text(const stream_budget::plan_t& plan) {
  return std::to_string(plan.rung.height) + "p" + std::to_string(plan.rung.fps);
}

void follow_plan_rate(viewer_t& viewer, const stream_budget::plan_t& plan,
                      stream_budget::path_e path) {
  auto& controller = viewer.media.controller;
  const int ceiling = stream_budget::min_pos(config::webrtc.webrtc_bitrate_kbps, plan_kbps(plan));
  if (config::webrtc.webrtc_adaptive_bitrate) {
    if (ceiling == controller.ceiling()) {
      return;
    }
    // A raised ceiling leaves the climb to the controller; only a cut takes effect at once.
    if (const auto lowered = controller.set_ceiling(ceiling)) {
      viewer.media.bitrate_kbps->store(*lowered);
    }
    TF_LOG(debug) << log_prefix(viewer.guest) << ": budget " << ceiling << " kbps on a "
                  << stream_budget::to_string(path) << " path, " << plan_picture_text(plan) << " ("
                  << stream_budget::to_string(plan.limit) << ")";
    return;
  }
  if (ceiling == controller.ceiling() && ceiling == controller.current()) {
    return;
  }
  controller.set_ceiling(ceiling);
  viewer.media.bitrate_kbps->store(controller.start_at(ceiling));
  TF_LOG(info) << log_prefix(viewer.guest) << ": bitrate " << controller.current() << " kbps for "
               << plan_picture_text(plan) << " (fixed, " << stream_budget::to_string(plan.limit)
               << ")";
}

void apply_plan_caps(viewer_t& viewer, const stream_budget::plan_t& plan,
                     const stream_budget::session_facts_t& facts) {
  {
    std::lock_guard lg{viewer.input.lock};
    const int height_cap = stream_budget::min_pos(
        stream_budget::min_pos(facts.height, facts.viewer_height_cap), facts.host_height_cap);
    viewer.media.budget_height.store(plan.rung.height < height_cap ? plan.rung.height : 0);
    apply_encode_box(viewer);
    apply_fps_cap(viewer);
  }
  const int fps_cap = stream_budget::min_pos(
      stream_budget::min_pos(facts.fps, facts.viewer_fps_cap), facts.host_fps_cap);
  viewer.media.controls->budget_fps_limit.store(plan.rung.fps < fps_cap ? plan.rung.fps : 0);
}

} // namespace

webrtc_encodes::picture_limits_t picture_limits(const std::optional<video::captured_display_t>& display,
                                                bool guest_caps) {
  webrtc_encodes::picture_limits_t limits;
  limits.source_height = display ? static_cast<std::int32_t>(display->height) : 0;
  limits.source_fps = display ? static_cast<std::int32_t>(display->fps) : 0;
  limits.max_height = config::webrtc.webrtc_max_height;
  limits.max_fps = config::webrtc.webrtc_fps;
  if (guest_caps) {
    const auto caps = config::stream_limits();
    limits.guest_height = caps.guest_max_height;
    limits.guest_fps = caps.guest_max_fps;
  }
  return limits;
}

pair_facts_t pair_facts(const viewer_rtc::candidate_pair_t& pair) {
  return {pair.local_type == "relay", pair.remote_type == "relay", pair.remote_address};
}

webrtc_bitrate::path_e start_path(const std::optional<pair_facts_t>& pair) {
  if (!pair) {
    return webrtc_bitrate::path_e::relay;
  }
  switch (webrtc_transport::classify_path(pair->local_relayed, pair->remote_relayed,
                                          pair->remote_address)) {
  case webrtc_transport::media_path_e::lan:
    return webrtc_bitrate::path_e::lan;
  case webrtc_transport::media_path_e::internet:
    return webrtc_bitrate::path_e::internet;
  default:
    return webrtc_bitrate::path_e::relay;
  }
}

stream_budget::path_e budget_path(const std::optional<pair_facts_t>& pair,
                                  std::optional<int> lowest_rtt_ms) {
  if (!pair) {
    return stream_budget::path_e::internet;
  }
  return stream_budget::classify(pair->local_relayed || pair->remote_relayed, false,
                                 pair->remote_address, lowest_rtt_ms);
}

int wire_kbps(int media_kbps) {
  return stream_budget::round_kbps(media_kbps * browser_overhead);
}

bool probe_due(const probe_gate_t& gate, std::chrono::steady_clock::time_point now) {
  return !gate.probed && gate.webrtc && gate.media_started_at &&
         now - *gate.media_started_at >= probe_settle_time && gate.live_plan;
}

probe_choice_e choose_probe(int goal_kbps, bool channels_open, std::atomic<bool>& running) {
  if (goal_kbps < 1) {
    return probe_choice_e::pointless;
  }
  if (!channels_open || running.exchange(true)) {
    return probe_choice_e::not_now;
  }
  return probe_choice_e::start;
}

std::atomic<bool>& probe_running() {
  static std::atomic<bool> running{false};
  return running;
}

void apply_encode_box(viewer_t& viewer) {
  const auto& web = config::webrtc;
  const bool guest_caps = !viewer.guest.owner;
  const int asked = viewer.input.prefs.max_height;
  int limit = asked > 0 && asked <= web.webrtc_max_height ? asked : web.webrtc_max_height;
  if (const int cap = config::stream_limits().guest_max_height; guest_caps && cap > 0) {
    limit = std::min(limit, cap);
  }
  if (const int budget = viewer.media.budget_height.load(); budget > 0 && budget < limit) {
    limit = budget;
  }
  const auto picture = budget_requested_picture(viewer.input, guest_caps);
  const auto box =
      picture.height <= 0
          ? guest_input::encode_bound(viewer.input.viewport_width, viewer.input.viewport_height,
                                      web.webrtc_max_width, limit)
          : guest_input::encode_bound(web.webrtc_max_width, picture.height, web.webrtc_max_width,
                                      limit);
  viewer.media.encode_box->store(static_cast<std::uint32_t>(box.width) << 16 |
                                 static_cast<std::uint32_t>(box.height));
}

void apply_fps_cap(viewer_t& viewer) {
  const bool guest_caps = !viewer.guest.owner;
  int cap = stream_budget::min_pos(viewer.input.prefs.max_fps,
                                   budget_requested_picture(viewer.input, guest_caps).fps);
  if (guest_caps) {
    cap = stream_budget::min_pos(cap, config::stream_limits().guest_max_fps);
  }
  viewer.media.controls->fps_limit.store(cap);
}

void start_bitrate(viewer_t& viewer) {
  const auto& web = config::webrtc;
  if (!web.webrtc_adaptive_bitrate) {
    const int kbps = viewer.media.controller.current();
    viewer.media.bitrate_kbps->store(kbps);
    TF_LOG(info) << log_prefix(viewer.guest) << ": streaming at a fixed " << kbps
                 << " kbps (no automatic tuning)";
    return;
  }
  // A session viewer has no candidate pair, so it starts as on a relay, the cautious guess.
  std::optional<pair_facts_t> pair;
  if (viewer.media.pc && !viewer.supervision.ws) {
    if (const auto selected = viewer.media.pc->selected_pair()) {
      pair = pair_facts(*selected);
    }
  }
  const int start = webrtc_bitrate::start_kbps(start_path(pair), web.webrtc_bitrate_min_kbps,
                                               web.webrtc_bitrate_kbps);
  const int kbps = viewer.media.controller.start_at(start);
  viewer.media.bitrate_kbps->store(kbps);
  TF_LOG(info) << log_prefix(viewer.guest) << ": starting at " << kbps << " kbps (ceiling "
               << web.webrtc_bitrate_kbps << " kbps)";
}

void budget_update(const std::shared_ptr<viewer_t>& viewer, std::chrono::steady_clock::time_point now,
                   bool with_sample) {
  auto& v = *viewer;
  if (v.media.budget_key.empty()) {
    v.media.budget_key = "browser:" + v.guest.id;
  }
  // A session's round trip comes from the sidecar, through the supervision loop.
  if (v.media.pc && !v.supervision.ws) {
    // A report that is not a number, or of an hour or more, is no round trip worth keeping.
    if (const auto rtt = v.media.pc->round_trip_ms();
        rtt && *rtt >= 0 && *rtt < max_round_trip_ms) {
      const int ms = static_cast<int>(std::lround(*rtt));
      v.supervision.lowest_rtt =
          v.supervision.lowest_rtt ? std::min(*v.supervision.lowest_rtt, ms) : ms;
    }
  }
  const auto path = budget_path_of(v);
  const auto facts = budget_facts_of(v, path, read_budget_wishes(v.input));
  auto& budget = stream_budget::host();
  const auto unix_now = stream_budget::unix_now();
  budget.update(facts, now, unix_now);
  if (with_sample) {
    budget.sample(v.media.budget_key, budget_sample_of(v, now), now, unix_now);
  }
  const auto plan = budget.plan(v.media.budget_key);
  if (!plan) {
    return;
  }
  v.media.plan = plan;
  v.media.goal = facts.goal;
  follow_plan_rate(v, *plan, path);
  apply_plan_caps(v, *plan, facts);
  maybe_probe(viewer, now, unix_now);
}

void maybe_probe(const std::shared_ptr<viewer_t>& viewer, std::chrono::steady_clock::time_point now,
                 std::int64_t unix_now) {
  auto& v = *viewer;
  const probe_gate_t gate{v.media.probed, v.media.pc && !v.supervision.ws,
                          v.supervision.media_started_at, v.media.plan && v.media.plan->remote};
  if (!probe_due(gate, now)) {
    return;
  }
  const int goal = stream_budget::host().probe_goal_kbps(v.media.budget_key, unix_now);
  std::shared_ptr<viewer_rtc::data_channel_t> fast;
  std::shared_ptr<viewer_rtc::data_channel_t> reliable;
  if (goal >= 1) {
    std::lock_guard lg{v.input.lock};
    fast = v.input.open_channel("input-fast");
    reliable = v.input.open_channel("input-reliable");
  }
  switch (choose_probe(goal, fast && reliable, probe_running())) {
  case probe_choice_e::pointless:
    v.media.probed = true;
    return;
  case probe_choice_e::not_now:
    return;
  case probe_choice_e::start: {
    v.media.probed = true;
    TF_LOG(info) << log_prefix(v.guest) << ": probing its path up to " << goal << " kbps";
    const int start = wire_kbps(v.supervision.sent_kbps);
    const int rtt = v.supervision.lowest_rtt.value_or(100);
    stop_probe(v.media);
    try {
      v.media.probe_thread =
          std::jthread{[viewer, fast, reliable, goal, start, rtt](std::stop_token stop) {
            platf::set_thread_name("webrtc::probe");
            run_probe(viewer, fast, reliable, goal, start, rtt, std::move(stop));
          }};
    } catch (const std::exception& e) {
      // Without its thread nobody would give the flag back.
      probe_running().store(false);
      TF_LOG(debug) << log_prefix(v.guest) << ": path probe stopped: " << e.what();
    }
    return;
  }
  }
}

} // namespace webrtc_viewer
