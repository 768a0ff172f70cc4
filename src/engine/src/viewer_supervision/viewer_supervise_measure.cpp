// A connected viewer as the supervision loop sees it: its media's start and its measurements.
#include "viewer_supervision/viewer_supervise_measure.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include "budget/stream_budget_path.h"
#include "budget/stream_budget_vocabulary.h"
#include "config/config.h"
#include "core/logging.h"
#include "guest/guest_session.h"
#include "viewer_media/viewer_budget.h"
#include "viewer_media/viewer_media.h"
#include "viewer_record/viewer_ws_session.h"
#include "viewer_record/viewer_record.h"
#include "viewer/webrtc_bitrate.h"

namespace webrtc_viewer {

namespace {

using namespace std::chrono_literals;

constexpr auto stats_interval = 10s;

// Decided once: a path found later would not change what the budget already planned with.
stream_budget::path_e decide_path(viewer_t& viewer) {
  // The sidecar's client reaches it over UDP from its own address; a browser's WebSocket is tcp.
  if (viewer.supervision.ws) {
    return viewer.supervision.webtransport
               ? stream_budget::route(false, false, viewer.guest.address)
               : stream_budget::path_e::tcp;
  }
  if (viewer.media.pc) {
    if (const auto pair = viewer.media.pc->selected_pair()) {
      const bool relayed = pair->local_type == "relay" || pair->remote_type == "relay";
      return stream_budget::route(relayed, false, pair->remote_address);
    }
  }
  return stream_budget::path_e::internet;
}

void log_route(const guest_record_t& guest, stream_budget::path_e path) {
  const int auto_max = stream_budget::auto_max_kbps(path);
  TF_LOG(info) << log_prefix(guest) << ": route "
               << (stream_budget::is_remote(path) ? "internet" : "lan") << " ("
               << stream_budget::to_string(path) << ", decided at session start); Auto bitrate "
               << (auto_max >= 1 ? "at most " + std::to_string(auto_max) + " kbps"
                                 : std::string{"the picture's band top"});
}

// The send rate since the previous measurement; none at the first one or without time passed.
std::optional<int> send_rate(viewer_t& viewer, std::chrono::steady_clock::time_point now) {
  const auto bytes = viewer.media.video_bytes.load();
  std::optional<int> rate;
  if (viewer.supervision.last_measurement && *viewer.supervision.last_measurement < now) {
    const double seconds =
        std::chrono::duration<double>(now - *viewer.supervision.last_measurement).count();
    const auto sent = bytes >= viewer.supervision.last_sent_bytes
                          ? bytes - viewer.supervision.last_sent_bytes
                          : 0;
    rate = static_cast<int>(std::lround(static_cast<double>(sent) * 8 / 1000 / seconds));
  }
  viewer.supervision.last_sent_bytes = bytes;
  viewer.supervision.last_measurement = now;
  viewer.supervision.sent_kbps = rate.value_or(0);
  return rate;
}

// A session's side of the sample: the frames it dropped for a browser that fell behind, and
// for a sidecar also the frames the sidecar dropped and its round trip.
void add_session_feedback(supervision_part_t& supervision, const ws_session_t& session,
                          webrtc_bitrate::sample_t& sample) {
  const std::int32_t episodes = session.drop_episodes();
  std::int64_t drops = static_cast<std::int64_t>(episodes) - supervision.last_drop_episodes;
  supervision.last_drop_episodes = episodes;
  if (supervision.webtransport) {
    // A restarted sidecar counts from 0 again: nothing is known to be dropped then.
    const std::uint32_t dropped = supervision.wt_dropped.load();
    if (dropped >= supervision.last_wt_dropped) {
      drops += dropped - supervision.last_wt_dropped;
    }
    supervision.last_wt_dropped = dropped;
    if (const std::int32_t rtt = supervision.wt_rtt.load(); rtt >= 0) {
      sample.round_trip_time = rtt;
    }
  }
  sample.drops = static_cast<int>(std::clamp<std::int64_t>(drops, 0, INT32_MAX));
}

// The browser's side of the sample: loss since the last look, its estimate, the round trip.
void add_feedback(viewer_t& viewer, webrtc_bitrate::sample_t& sample) {
  if (viewer.supervision.ws) {
    add_session_feedback(viewer.supervision, *viewer.supervision.ws, sample);
  } else {
    const auto fraction = viewer.media.rtcp->take_fraction_lost();
    if (fraction) {
      sample.loss = *fraction;
      sample.loss_reported = true;
    }
    viewer.supervision.loss = fraction.value_or(0);
    sample.remb_bps = viewer.media.rtcp->remb_bps();
    if (viewer.media.pc) {
      sample.round_trip_time = viewer.media.pc->round_trip_ms();
    }
  }
  if (sample.round_trip_time) {
    const auto rounded = static_cast<int>(std::lround(*sample.round_trip_time));
    viewer.supervision.lowest_rtt =
        viewer.supervision.lowest_rtt ? std::min(*viewer.supervision.lowest_rtt, rounded) : rounded;
  }
}

// What the log lines print for a value that is not there.
template <typename value_t> long long or_missing(const std::optional<value_t>& value) {
  return value ? static_cast<long long>(*value) : -1;
}

long long estimate_kbps(const webrtc_bitrate::sample_t& sample) {
  return sample.remb_bps ? static_cast<long long>(*sample.remb_bps / 1000) : -1;
}

std::optional<long long> rounded_rtt(const webrtc_bitrate::sample_t& sample) {
  if (!sample.round_trip_time) {
    return std::nullopt;
  }
  return std::llround(*sample.round_trip_time);
}

void log_stats(const viewer_t& viewer, const webrtc_bitrate::sample_t& sample) {
  std::ostringstream line;
  line << log_prefix(viewer.guest) << ": stats: sent " << or_missing(sample.sent_kbps)
       << " kbps of " << viewer.media.controller.current() << ", lost "
       << std::round(viewer.supervision.loss * 1000) / 10 << " %, round trip "
       << or_missing(rounded_rtt(sample)) << " ms (lowest "
       << or_missing(viewer.supervision.lowest_rtt) << "), browser estimate "
       << estimate_kbps(sample) << " kbps, dropped " << sample.drops;
  TF_LOG(info) << line.str();
}

} // namespace

void begin_media(const std::shared_ptr<viewer_t>& viewer, std::chrono::steady_clock::time_point now) {
  if (!viewer->supervision.cached_path) {
    viewer->supervision.cached_path = decide_path(*viewer);
    log_route(viewer->guest, *viewer->supervision.cached_path);
  }
  budget_update(viewer, now, false);
  start_bitrate(*viewer);
  start_media(viewer);
  viewer->supervision.media_started_at = now;
}

void measure_media(const std::shared_ptr<viewer_t>& viewer, std::chrono::steady_clock::time_point now) {
  auto& v = *viewer;
  webrtc_bitrate::sample_t sample;
  sample.at = now;
  sample.sent_kbps = send_rate(v, now);
  add_feedback(v, sample);
  if (const int ceiling = v.media.probe_ceiling_kbps.load(); ceiling > 0) {
    sample.target_kbps = ceiling;
  }

  if (config::webrtc.webrtc_adaptive_bitrate) {
    if (const auto rate = v.media.controller.update(sample)) {
      v.media.bitrate_kbps->store(*rate);
      TF_LOG(debug) << log_prefix(v.guest) << ": bitrate " << *rate << " kbps"
                    << (v.media.controller.congested() ? " (congestion)" : "") << " sent "
                    << or_missing(sample.sent_kbps) << " kbps, browser estimate "
                    << estimate_kbps(sample) << " kbps";
    }
  } else if (!v.supervision.last_stats_line ||
             now - *v.supervision.last_stats_line >= stats_interval) {
    v.supervision.last_stats_line = now;
    log_stats(v, sample);
  }

  const int current = v.media.controller.current();
  if (v.media.pc) {
    if (auto* nack = v.media.pc->nack()) {
      nack->set_bitrate_kbps(current);
    }
  }
  if (!v.guest.guest_id.empty()) {
    guest_session::registry().set_bitrate(v.guest.guest_id, current);
  }
  budget_update(viewer, now, true);
}

} // namespace webrtc_viewer
