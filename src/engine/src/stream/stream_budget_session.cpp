// A player session's side of the host's upload budget: what the session is, what it measured,
// and applying the plan the planner made for it.

#include <algorithm>
#include <cmath>
#include <limits>

#include "config/config.h"
#include "enet/enet.h"
#include "core/logging.h"
#include "stream/stream_control_messages.h"
#include "video/video_status.h"

namespace stream {

namespace {

using namespace std::literals;

constexpr std::uint32_t caps_budget = 0x40;

int round_half_away(double v) {
  return static_cast<int>(std::lround(v));
}

} // namespace

stream_budget::session_facts_t budget_facts(session_t& session) {
  stream_budget::session_facts_t f;
  const auto& b = session.budget;
  const auto& v = session.config.video;
  f.id = b.key;
  f.kind = b.budget_kind == 1 ? stream_budget::kind_e::player : stream_budget::kind_e::farrowick;
  if (!session.client_name.empty()) {
    f.name = session.client_name;
  } else {
    f.name = b.budget_kind == 1 ? "Kestrove Player" : "Farrowick";
  }
  f.path = config::stream.stream_remote_limit
               ? stream_budget::classify(false, false, b.peer_address, b.lowest_rtt)
               : stream_budget::route(false, false, b.peer_address);
  f.goal = stream_budget::goal_from_wire(b.budget_goal).value_or(stream_budget::config_goal());
  std::uint32_t permissions;
  {
    std::lock_guard lg{session.state_mutex};
    permissions = session.permissions;
  }
  if (!(permissions & perm_owner)) {
    const auto caps = config::stream_limits();
    f.host_height_cap = caps.guest_max_height;
    f.host_fps_cap = caps.guest_max_fps;
  }
  f.codec = v.video_format;
  f.height = v.height;
  f.aspect = v.width >= 1 && v.height >= 1 ? static_cast<double>(v.width) / v.height : 0.0;
  f.fps = v.framerate;
  f.client_cap_kbps = session.stream_controls ? session.stream_controls->bitrate_limit.load() : 0;
  f.want_kbps = v.bitrate;
  f.connection_kbps = static_cast<int>(
      std::min<std::uint32_t>(b.player_prefs.bitrate_limit_kbps, std::numeric_limits<int>::max()));
  const int packet = session.config.packetsize;
  // A packet size that leaves no room for payload would give a meaningless (or infinite)
  // factor; such a stream cannot run anyway, so it is weighed without overhead.
  if (packet > 16) {
    f.overhead_factor =
        (packet + 44) * (1.0 + config::stream.fec_percentage / 100.0) / (packet - 16);
  }
  if (b.budget_kind == 1) {
    if (const auto display = video::captured_display()) {
      f.display_height = static_cast<int>(display->height);
      f.display_fps = static_cast<int>(display->fps);
    }
  }
  return f;
}

void apply_budget_plan(session_t& session, const stream_budget::session_facts_t& facts,
                       const stream_budget::plan_t& plan) {
  if (session.stream_controls) {
    session.stream_controls->budget_bitrate_limit.store(plan.encoder_cap_kbps,
                                                        std::memory_order_release);
  }
  std::lock_guard lg{session.budget.mutex};
  session.budget.plan = plan;
  session.budget.goal_name = std::string{stream_budget::to_string(facts.goal)};
}

void budget_tick(session_t* session, std::chrono::steady_clock::time_point now) {
  auto& b = session->budget;
  if (b.key.empty()) {
    return;
  }
  const bool had_sample = b.has_sample.load();
  if (had_sample && now - b.last_tick < 500ms) {
    return;
  }
  std::optional<int> rtt;
  if (auto* peer = session->control.peer; peer && peer->round_trip_time != 0) {
    rtt = static_cast<int>(peer->round_trip_time);
  }
  auto& c = session->media_counters;
  const auto sent = c.sent_bytes.load();
  const auto encoded = c.encoded_bytes.load();
  const auto keyframes = c.keyframe_requests.load();
  const auto shards = c.sent_data_shards.load();
  const auto lost = c.lost_packets.load();

  stream_budget::sample_t sample;
  if (had_sample) {
    const double dt = std::chrono::duration<double>(now - b.last_tick).count();
    if (dt > 0) {
      sample.sent_kbps = static_cast<int>((sent - b.prev_sent_bytes) * 8 / 1000.0 / dt);
      sample.encoded_kbps = static_cast<int>((encoded - b.prev_encoded_bytes) * 8 / 1000.0 / dt);
    }
    if (shards > b.prev_data_shards) {
      sample.loss = std::min(1.0, static_cast<double>(lost - b.prev_lost_packets) /
                                      static_cast<double>(shards - b.prev_data_shards));
      c.loss_permille.store(round_half_away(sample.loss * 1000));
      c.sent_kbps.store(sample.sent_kbps);
    }
  }
  sample.congested = stream_budget::gamestream_congested(keyframes != b.prev_keyframe_requests, rtt,
                                                         b.lowest_rtt, now - b.start, sample.loss);
  if (rtt) {
    b.lowest_rtt = b.lowest_rtt ? std::min(*b.lowest_rtt, *rtt) : *rtt;
  }
  if (sample.congested && sample.sent_kbps > 0) {
    sample.delivered_kbps = round_half_away((1.0 - sample.loss) * sample.sent_kbps);
    sample.has_delivered = true;
  }
  b.prev_sent_bytes = sent;
  b.prev_encoded_bytes = encoded;
  b.prev_keyframe_requests = keyframes;
  b.prev_data_shards = shards;
  b.prev_lost_packets = lost;
  b.has_sample = true;
  b.last_tick = now;

  auto& planner = stream_budget::host();
  const auto unix = stream_budget::unix_now();
  const auto facts = budget_facts(*session);
  planner.update(facts, now, unix);
  planner.sample(b.key, sample, now, unix);
  const auto plan = planner.plan(b.key);
  if (!plan) {
    return;
  }
  apply_budget_plan(*session, facts, *plan);
  if (auto& controls = session->stream_controls) {
    const int g = guest_max_fps(*session);
    const int p = static_cast<int>(b.player_prefs.fps_cap);
    controls->fps_limit.store(g > 0 && p > 0 ? std::min(g, p) : std::max(g, p),
                              std::memory_order_release);
  }
  const auto info = session::stream_info(*session);
  planner.set_current(b.key, {info.height, info.fps, std::max(info.bitrate_kbps, 0)});

  if (!(session->agreed_caps & caps_budget)) {
    return;
  }
  const auto message = stream_budget::encode_budget_message(
      facts.path, *plan, facts.goal, planner.capacity_kbps(unix).value_or(0),
      planner.reserved_kbps(unix).value_or(0));
  if (message == b.last_message && b.message_sent) {
    return;
  }
  if (b.message_sent && now - b.last_message_at < 1s) {
    // Seen again at the next tick: at most one plan message a second.
    return;
  }
  b.last_message = message;
  b.last_message_at = now;
  b.message_sent = true;
  session::queue_tallowfen_message(*session, control_type::budget,
                                   std::vector<std::uint8_t>(message.begin(), message.end()));
}

} // namespace stream
