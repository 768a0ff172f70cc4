// The supervision loop: one thread that decides, every half second or at once when woken,
// which viewers go on, keeps their guests' rights and reports current, starts their media
// once connected and ends the ones that must go.
#include "viewer_record/viewer_record.h"
#include "viewer_supervision/viewer_supervise.h"

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "core/log_text.h"
#include "core/logging.h"
#include "core/thread_name.h"
#include "guest/guest_session.h"
#include "guest/invite_file.h"
#include "guest/webrtc_invites.h"
#include "input/input.h"
#include "net/webrtc_transport_peer.h"
#include "rewind/rewind_track.h"
#include "stream/rtsp.h"
#include "video/video.h"
#include "viewer_rtc/rtc_peer.h"
#include "viewer_media/viewer_gates.h"
#include "viewer_supervision/viewer_manager.h"
#include "viewer_supervision/viewer_placement.h"
#include "viewer_supervision/viewer_player_sync.h"
#include "viewer_supervision/viewer_supervise_measure.h"
#include "viewer_record/viewer_ws_session.h"

namespace webrtc_viewer {

namespace {

using namespace std::chrono_literals;
using viewer_rtc::state_e;

constexpr auto cycle_period = 500ms;
constexpr auto connect_wait = 15s;
constexpr auto disconnect_wait = 5s;
constexpr auto reprobe_interval = 30s;

guest_session::time_point_t guest_time(std::chrono::system_clock::time_point wall) {
  return std::chrono::floor<std::chrono::microseconds>(wall);
}

// What one cycle's viewer pass reads once.
struct pass_t {
  bool hosting = false;
  std::chrono::steady_clock::time_point now;
  guest_session::time_point_t wall;
};

bool same_guest(const guest_record_t& a, const guest_record_t& b) {
  return &a != &b && a.guest_id == b.guest_id;
}

bool has_newer(const manager_t& manager, const viewer_t& viewer) {
  for (const auto& [id, other] : manager.viewers) {
    if (same_guest(other->guest, viewer.guest) && other->supervision.seq > viewer.supervision.seq) {
      return true;
    }
  }
  return false;
}

// An older connection of the guest is still there, in the table or dropped this cycle and
// not yet finished: its media must end before this one's starts.
bool has_older(const manager_t& manager, const viewer_t& viewer,
               const std::vector<std::shared_ptr<viewer_t>>& dropped) {
  if (viewer.guest.guest_id.empty()) {
    return false;
  }
  for (const auto& [id, other] : manager.viewers) {
    if (same_guest(other->guest, viewer.guest) && other->supervision.seq < viewer.supervision.seq) {
      return true;
    }
  }
  for (const auto& other : dropped) {
    if (same_guest(other->guest, viewer.guest) && other->supervision.seq < viewer.supervision.seq) {
      return true;
    }
  }
  return false;
}

void follow_rights(input_part_t& input_part, const guest_session::guest_t& guest,
                   const guest_session::permissions_t& effective) {
  std::lock_guard lg{input_part.lock};
  // Media start keeps the first value; until then there is nothing to follow.
  if (!input_part.effective || *input_part.effective == effective) {
    return;
  }
  const auto mask = static_cast<std::uint32_t>(guest_session::permissions_mask(effective));
  input_part.granted_mask.store(mask);
  if (input_part.input && !input_part.rewinding.load()) {
    input::set_permissions(input_part.input, mask);
  }
  input_part.effective = effective;
  input_part.track_activity.store(mask != 0);
  TF_LOG(info) << "WebRTC guest [" << logging::escaped(guest.name) << "]: input mask now " << mask;
}

void report_transport(const viewer_t& viewer) {
  std::optional<int> rtt;
  std::optional<std::string> path;
  std::string kind = "webrtc";
  if (viewer.supervision.ws) {
    kind = viewer.supervision.webtransport ? "webtransport" : "websocket";
    // A session not open yet, or over, has nothing to tell.
    if (viewer.supervision.ws->is_open() && !viewer.supervision.ws->is_closed()) {
      if (viewer.supervision.webtransport) {
        path = std::string{webrtc_transport::to_string(
            webrtc_transport::classify_path(false, false, viewer.guest.address))};
        if (const std::int32_t ms = viewer.supervision.wt_rtt.load(); ms >= 0) {
          rtt = ms;
        }
      } else {
        path = std::string{webrtc_transport::to_string(webrtc_transport::media_path_e::tcp)};
      }
    }
  } else if (viewer.media.pc && viewer.supervision.pc_state.load() == state_e::connected) {
    if (const auto measured = viewer.media.pc->round_trip_ms()) {
      rtt = static_cast<int>(std::lround(*measured));
    }
    if (const auto pair = viewer.media.pc->selected_pair()) {
      path = std::string{webrtc_transport::to_string(webrtc_transport::classify_path(
          pair->local_type == "relay", pair->remote_type == "relay", pair->remote_address))};
    }
  }
  guest_session::registry().set_transport(viewer.guest.guest_id, std::move(kind), rtt, path);
}

// Rights, rewind and coach identity and the transport report of a guest's viewer.
void follow_guest(viewer_t& viewer, const guest_session::guest_t& guest) {
  const auto effective =
      app_gate_open().load() ? guest_session::effective(guest) : guest_session::permissions_t{};
  if (viewer.supervision.media_started) {
    rewind_track::update_viewer(rewind_info(viewer.guest));
  }
  follow_rights(viewer.input, guest, effective);
  viewer.guest.coach_member.update(coach_identity(viewer, guest));
  report_transport(viewer);
}

// The reason the viewer must end now, or none; starts or measures its media when it goes on.
// Under the manager's lock.
std::optional<std::string_view> examine(manager_t& manager, const std::shared_ptr<viewer_t>& viewer,
                                        const pass_t& pass,
                                        const std::vector<std::shared_ptr<viewer_t>>& dropped) {
  auto& v = *viewer;
  // An end requested before the viewer is live waits until it is: its admission still runs.
  if (!v.supervision.ready) {
    return std::nullopt;
  }
  if (v.supervision.closing.load()) {
    return "stopped by request";
  }
  const bool invite_active = webrtc_invites::store().is_active(v.guest.invite, pass.wall);
  if (!pass.hosting || !invite_active) {
    return invite_active ? "host stopped streaming" : "invite revoked or expired";
  }
  if (v.media.shutdown_event->peek()) {
    return "encoder stopped";
  }
  if (!v.guest.guest_id.empty()) {
    const auto guest = guest_session::registry().get(v.guest.guest_id);
    if (!guest || guest->state != guest_session::state_e::admitted) {
      return "guest removed by the host or left";
    }
    if (has_newer(manager, v)) {
      return "replaced by the guest's newer connection";
    }
    follow_guest(v, *guest);
  }

  const auto link = link_of(v.supervision);
  if (link == link_e::closed) {
    return "connection closed";
  }
  if (link == link_e::up) {
    v.supervision.disconnected_since.reset();
    if (!v.supervision.media_started) {
      if (!has_older(manager, v, dropped)) {
        begin_media(viewer, pass.now);
      }
    } else {
      measure_media(viewer, pass.now);
    }
    return std::nullopt;
  }
  if (!v.supervision.media_started) {
    if (pass.now - v.supervision.ready_at > connect_wait) {
      return "connection timed out";
    }
    return std::nullopt;
  }
  if (link == link_e::disconnected) {
    if (!v.supervision.disconnected_since) {
      v.supervision.disconnected_since = pass.now;
    } else if (pass.now - *v.supervision.disconnected_since > disconnect_wait) {
      return "connection lost";
    }
  }
  return std::nullopt;
}

} // namespace

bool reprobe_due(video::capture_readiness_e readiness, bool has_guests, bool busy,
                 std::optional<std::chrono::nanoseconds> since_last) {
  const bool cannot_capture = readiness == video::capture_readiness_e::no_display ||
                              readiness == video::capture_readiness_e::no_encoder;
  return cannot_capture && has_guests && !busy && (!since_last || *since_last >= reprobe_interval);
}

void manager_t::await_cycle(const std::stop_token& stop,
                            std::chrono::steady_clock::time_point deadline) {
  // Any notification starts the cycle, which then looks at everything.
  wake.wait_until(stop, deadline);
}

void manager_t::run_cycle(std::chrono::steady_clock::time_point now,
                          std::chrono::system_clock::time_point wall, supervise_state_t& state) {
  const auto cycle_start = std::chrono::steady_clock::now();
  auto& guests = guest_session::registry();
  pass_t pass;
  pass.hosting = webrtc_invites::hosting().enabled();
  pass.now = now;
  pass.wall = guest_time(wall);
  if (!pass.hosting) {
    guests.clear(guest_session::end_reason_e::not_hosting);
  }
  guests.expire(pass.wall, config::webrtc.idle_kick_minutes);
  sync_players(wall, pass.hosting);

  std::vector<std::shared_ptr<viewer_t>> dropped;
  {
    std::lock_guard lg{mutex};
    for (auto it = viewers.begin(); it != viewers.end();) {
      const auto viewer = it->second;
      if (const auto reason = examine(*this, viewer, pass, dropped)) {
        TF_LOG(info) << log_prefix(viewer->guest) << ": dropping, " << *reason;
        dropped.push_back(viewer);
        it = viewers.erase(it);
      } else {
        ++it;
      }
    }
  }
  {
    // The encode pass on the cycle's clock, moved on by the time the viewer pass took.
    std::vector<std::unique_ptr<webrtc_encodes::encode_t>> taken;
    {
      std::lock_guard lg{mutex};
      taken = plan_encodes(*this, now + (std::chrono::steady_clock::now() - cycle_start));
    }
    // Destroying an encode joins its threads: never under the lock. The last taken goes first.
    while (!taken.empty()) {
      taken.pop_back();
    }
  }
  finish(dropped);

  bool busy = rtsp_stream::session_count() >= 1;
  if (!busy) {
    std::lock_guard lg{mutex};
    busy = !viewers.empty();
  }
  const auto readiness = video::capture_readiness();
  const bool has_guests = !guests.list().empty();
  std::optional<std::chrono::nanoseconds> since;
  if (state.last_reprobe) {
    since = now - *state.last_reprobe;
  }
  if (reprobe_due(readiness, has_guests, busy, since)) {
    TF_LOG(info) << "WebRTC: guests wait for the host's screen; probing encoders again";
    video::probe_encoders();
    state.last_reprobe = now;
  }
}

void manager_t::watchdog_loop(const std::stop_token& stop) {
  platf::set_thread_name("webrtc::watchdog");
  supervise_state_t state;
  while (!stop.stop_requested()) {
    // On the steady clock: a wall clock stepped back would hold every drop and media start
    // for as long as the step.
    await_cycle(stop, std::chrono::steady_clock::now() + cycle_period);
    if (stop.stop_requested()) {
      return;
    }
    run_cycle(std::chrono::steady_clock::now(), std::chrono::system_clock::now(), state);
  }
}

} // namespace webrtc_viewer
