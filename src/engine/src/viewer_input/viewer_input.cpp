// Every binary message a viewer's page sends: what the server acts on itself (view, viewport,
// visibility, preferences, view role, clocks, pings, sync, probe reports, coach, sidecar
// feedback) and, for everything else, guest input into the engine's input queue under the
// guest's rights.
#include "guest/tallowfen_caps.h"
#include "viewer_input/viewer_input.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "budget/frame_timing.h"
#include "budget/stream_budget_probe.h"
#include "config/config.h"
#include "core/logging.h"
#include "guest/guest_session.h"
#include "guest/webtransport.h"
#include "guest_input/guest_input_control.h"
#include "guest_input/guest_input_messages.h"
#include "guest_input/guest_input_view.h"
#include "input/input.h"
#include "platform/view_region.h"
#include "rewind_service/rewind_viewers.h"
#include "viewer_media/viewer_budget.h"
#include "viewer_media/viewer_cursor.h"
#include "viewer_media/viewer_gates.h"
#include "viewer_media/viewer_host_messages.h"
#include "viewer_supervision/viewer_manager.h"
#include "viewer_record/viewer_record.h"

namespace webrtc_viewer {

namespace {

using namespace std::chrono_literals;
using steady_t = std::chrono::steady_clock;
using bytes_view_t = std::span<const std::uint8_t>;

// A region sooner than this after the last one taken is dropped: the page sends one per
// animation frame while the user zooms, and the encoder need not follow every one.
constexpr auto view_interval = 50ms;
// Activity of one kind is reported to the guest registry at most this often.
constexpr auto activity_interval = 500ms;
constexpr auto fast_label = "input-fast";

// The coach's own wire types of the three page messages, in page order.
constexpr std::uint16_t coach_types[] = {0x5661, 0x5663, 0x5666};

// One rate-limiter question under the viewer's lock.
bool limited_allow(input_part_t& input, bytes_view_t bytes) {
  std::lock_guard lg{input.lock};
  return input.input_limiter.allow(steady_t::now(), bytes);
}

void handle_coach(viewer_t& viewer, bytes_view_t bytes) {
  if (bytes.size() > guest_input::MAX_COACH_MESSAGE) {
    return;
  }
  if (viewer.guest.guest_id.empty() || (viewer.input.caps.load() & tallowfen::cap_coach) == 0) {
    return;
  }
  const auto type = coach_types[bytes[0] - guest_input::COACH_FIRST_MESSAGE];
  viewer.guest.coach_member.receive(type, bytes.subspan(1));
}

void handle_view_role(viewer_t& viewer, bytes_view_t bytes) {
  const auto role = guest_input::parse_view_role(bytes);
  if (!role) {
    return;
  }
  {
    std::lock_guard lg{viewer.input.role_lock};
    if (const auto given = viewer.input.role_gate.offer(*role, steady_t::now())) {
      const auto old = viewer.input.view_role.exchange(*given);
      if (old == *given) {
        return;
      }
      viewer.input.role_changed.store(true);
      if (*given == guest_input::view_role_e::focus) {
        viewer.media.idr_event->raise(true);
      }
    }
  }
  // A role the gate held back is released by the supervision loop; wake it either way.
  auto& m = manager();
  { std::lock_guard lg{m.mutex}; }
  m.wake.notify_all();
}

// The fast channel suits the clock pong: a late one is worse than none.
std::shared_ptr<viewer_rtc::data_channel_t> open_fast_channel(input_part_t& input) {
  std::lock_guard lg{input.lock};
  std::shared_ptr<viewer_rtc::data_channel_t> found;
  for (const auto& channel : input.channels) {
    if (channel && channel->label() == fast_label && channel->is_open()) {
      found = channel;
    }
  }
  return found;
}

} // namespace

std::int64_t clock_anchor_us(const viewer_t& viewer) {
  if (viewer.media.media_epoch == steady_t::time_point{}) {
    return 0;
  }
  auto anchor = static_cast<std::int64_t>(frame_timing::host_us(viewer.media.media_epoch));
  // RTP time counts 90 ticks a millisecond from the track's origin; a session's frames carry
  // microseconds of the media clock themselves.
  if (viewer.media.pc && !viewer.supervision.ws) {
    // Until the first frame fixes the track's origin the anchor would be off by the time the
    // pipeline ran before the media started: none yet, so that the page times nothing by it.
    if (!viewer.media.pc->video_rtp_fixed()) {
      return 0;
    }
    anchor -= static_cast<std::int64_t>(viewer.media.pc->video_rtp_origin()) * 1000 / 90;
  }
  return anchor;
}

namespace {

void handle_clock_ping(viewer_t& viewer, bytes_view_t bytes) {
  const auto received = frame_timing::host_us(steady_t::now());
  const auto id = guest_input::parse_clock_ping(bytes);
  if (!id || !limited_allow(viewer.input, bytes)) {
    return;
  }
  const auto pong = guest_input::encode_clock_pong(
      *id, received, frame_timing::host_us(steady_t::now()), clock_anchor_us(viewer));
  if (const auto channel = open_fast_channel(viewer.input)) {
    try {
      channel->send(pong);
    } catch (const std::exception& error) {
      TF_LOG(debug) << log_prefix(viewer.guest) << ": fast message failed: " << error.what();
    }
    return;
  }
  send_host_message(viewer, pong);
}

void handle_probe_report(viewer_t& viewer, bytes_view_t bytes) {
  const auto report = stream_budget::probe::parse_report(bytes);
  if (!report) {
    return;
  }
  auto& mailbox = *viewer.media.probe_mailbox;
  {
    std::lock_guard lg{mailbox.mutex};
    mailbox.report = *report;
    mailbox.has_report = true;
  }
  mailbox.cv.notify_all();
}

// Capabilities and cursor messages go to the cursor channel; a capability word that changes
// the coach bit changes the guest's coach identity too.
void handle_capabilities(viewer_t& viewer, bytes_view_t bytes) {
  const auto before = viewer.input.caps.load();
  handle_cursor_message(viewer, bytes);
  if (((before ^ viewer.input.caps.load()) & tallowfen::cap_coach) == 0 ||
      viewer.guest.guest_id.empty()) {
    return;
  }
  if (const auto guest = guest_session::registry().get(viewer.guest.guest_id)) {
    viewer.guest.coach_member.update(coach_identity(viewer, *guest));
  }
}

// Under the viewer's lock from here on.

void handle_view_region(input_part_t& input, bytes_view_t bytes) {
  const auto now = steady_t::now();
  const auto region = guest_input::parse_view_region(bytes);
  if (!region || now - input.view_at < view_interval) {
    return;
  }
  const int percent = input.prefs.overscan ? config::stream.warp_overscan_percent : 0;
  const auto wide =
      guest_input::overscan_region(region->x, region->y, region->width, region->height, percent);
  const auto clamped = platf::sanitize_region(wide.x, wide.y, wide.width, wide.height);
  if (!clamped) {
    return;
  }
  input.view_at = now;
  std::lock_guard lg{input.view->mutex};
  input.view->requested = *clamped;
  input.view->request_version = static_cast<std::int32_t>(region->seq);
}

void handle_viewport(viewer_t& viewer, bytes_view_t bytes) {
  const auto viewport = guest_input::parse_viewport(bytes);
  if (!viewport) {
    return;
  }
  viewer.input.viewport_width = static_cast<int>(viewport->width);
  viewer.input.viewport_height = static_cast<int>(viewport->height);
  apply_encode_box(viewer);
}

// The new hidden state, for the coach to hear of once the viewer's lock is released.
std::optional<bool> handle_visibility(viewer_t& viewer, bytes_view_t bytes) {
  const auto visible = guest_input::parse_visibility(bytes);
  if (!visible) {
    return std::nullopt;
  }
  viewer.input.hidden.store(!*visible);
  viewer.media.controls->paused.store(!*visible || viewer.input.rewinding.load() ? 1 : 0);
  return !*visible;
}

void handle_prefs(viewer_t& viewer, bytes_view_t bytes) {
  const auto prefs = guest_input::parse_stream_prefs(bytes);
  if (!prefs) {
    return;
  }
  auto& p = viewer.input.prefs;
  p.data_saver = prefs->data_saver;
  p.max_height = static_cast<int>(prefs->max_height);
  p.max_fps = static_cast<int>(prefs->max_fps);
  p.max_kbps = static_cast<int>(prefs->max_kbps);
  p.goal = prefs->goal;
  p.picture_height = static_cast<int>(prefs->picture_height);
  p.picture_fps = static_cast<int>(prefs->picture_fps);
  p.overscan = prefs->overscan;
  apply_fps_cap(viewer);
  viewer.media.controls->bitrate_limit.store(p.max_kbps);
  apply_encode_box(viewer);
}

void handle_transport_feedback(viewer_t& viewer, bytes_view_t bytes) {
  const auto feedback = webtransport::parse_feedback(
      std::string_view{reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  if (!feedback || !viewer.supervision.webtransport) {
    return;
  }
  viewer.supervision.wt_rtt.store(static_cast<std::int32_t>(feedback->value));
  viewer.supervision.wt_dropped.store(feedback->counter);
  if (feedback->keyframe &&
      webtransport::take_keyframe_request(viewer.input.keyframe_asked_at, steady_t::now())) {
    viewer.media.idr_event->raise(true);
  }
}

guest_session::activity_e activity_of(std::uint8_t type) {
  if (type == guest_input::KEY_MESSAGE) {
    return guest_session::activity_e::keyboard;
  }
  if ((type >= guest_input::GAMEPAD_ARRIVAL_MESSAGE &&
       type <= guest_input::GAMEPAD_REMOVAL_MESSAGE) ||
      (type >= guest_input::GAMEPAD_DESCRIBED_MESSAGE &&
       type <= guest_input::GAMEPAD_BATTERY_MESSAGE)) {
    return guest_session::activity_e::controller;
  }
  return guest_session::activity_e::mouse;
}

void note_activity(viewer_t& viewer, std::uint8_t type) {
  const auto kind = activity_of(type);
  const auto now = steady_t::now();
  auto& last = viewer.input.last_activity;
  if (last && last->first == kind && now - last->second < activity_interval) {
    return;
  }
  last = std::pair{kind, now};
  guest_session::registry().record_activity(
      viewer.guest.guest_id, kind,
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
}

void handle_guest_input(viewer_t& viewer, bytes_view_t bytes) {
  if (viewer.input.rewinding.load() || !viewer.input.input ||
      !viewer.input.input_limiter.allow(steady_t::now(), bytes)) {
    return;
  }
  bytes_view_t message = bytes;
  std::uint32_t token = 0;
  if (!bytes.empty() && bytes[0] == guest_input::SCOPED_INPUT_MESSAGE) {
    const auto scoped = guest_input::parse_scoped_input(bytes);
    if (!scoped) {
      TF_LOG(verbose) << "WebRTC guest [" << viewer.guest.address
                      << "]: dropping malformed scoped input message";
      return;
    }
    viewer.input.input_synced.store(true);
    message = scoped->message;
    token = scoped->scope;
  } else if (viewer.input.input_synced.load() && guest_input::is_desktop_input(bytes)) {
    return; // a synced page sends its desktop input scoped; a bare one is stale
  }
  auto packets = viewer.input.translator.translate(message);
  if (!packets) {
    TF_LOG(verbose) << "WebRTC guest [" << viewer.guest.address
                    << "]: dropping malformed input message";
    return;
  }
  for (auto& packet : *packets) {
    if (token != 0) {
      input::passthrough(viewer.input.input, std::move(packet), token);
    } else {
      input::passthrough(viewer.input.input, std::move(packet));
    }
  }
  if (!packets->empty() && viewer.input.track_activity.load()) {
    note_activity(viewer, message[0]);
  }
}

} // namespace

void handle_input(const std::shared_ptr<viewer_t>& held, std::span<const std::uint8_t> bytes) {
  auto& viewer = *held;
  const std::uint8_t type = bytes.empty() ? 0 : bytes[0];

  if (type >= guest_input::COACH_FIRST_MESSAGE && type <= guest_input::COACH_LAST_MESSAGE) {
    handle_coach(viewer, bytes);
    return;
  }
  if (type == guest_input::VIEW_ROLE_MESSAGE) {
    handle_view_role(viewer, bytes);
    return;
  }
  if (type == guest_input::CLOCK_PING_MESSAGE) {
    handle_clock_ping(viewer, bytes);
    return;
  }
  if (auto pong = guest_input::pong_for(bytes)) {
    if (limited_allow(viewer.input, bytes)) {
      send_host_message(viewer, *pong);
    }
    return;
  }
  if (type == guest_input::SYNC_REQUEST_MESSAGE) {
    const auto token = guest_input::parse_sync_request(bytes);
    if (!token || !limited_allow(viewer.input, bytes)) {
      return;
    }
    viewer.input.input_synced.store(true);
    viewer.input.sync_token.store(*token);
    send_control_state(viewer, true);
    return;
  }
  if (type == guest_input::REWIND_PAGE_MESSAGE) {
    if (limited_allow(viewer.input, bytes)) {
      rewind_track::page_message_now(viewer.guest.id, bytes);
    }
    return;
  }
  if (type == guest_input::PROBE_REPORT_MESSAGE) {
    handle_probe_report(viewer, bytes);
    return;
  }

  std::unique_lock held_lock{viewer.input.lock};
  switch (type) {
  case guest_input::CAPABILITIES_MESSAGE:
  case guest_input::CURSOR_MODE_MESSAGE:
  case guest_input::CURSOR_SHAPE_REQUEST_MESSAGE: {
    const bool allowed = viewer.input.input_limiter.allow(steady_t::now(), bytes);
    held_lock.unlock();
    if (allowed) {
      handle_capabilities(viewer, bytes);
    }
    return;
  }
  case guest_input::VIEW_REGION_MESSAGE:
    handle_view_region(viewer.input, bytes);
    return;
  case guest_input::VIEWPORT_MESSAGE:
    handle_viewport(viewer, bytes);
    return;
  case guest_input::VISIBILITY_MESSAGE:
    if (const auto hidden = handle_visibility(viewer, bytes)) {
      // The coach delivers on this thread, and what it sends the page takes the viewer's lock.
      held_lock.unlock();
      viewer.guest.coach_member.set_hidden(*hidden);
    }
    return;
  case guest_input::STREAM_PREFS_MESSAGE:
    handle_prefs(viewer, bytes);
    return;
  case guest_input::TRANSPORT_FEEDBACK_MESSAGE:
    handle_transport_feedback(viewer, bytes);
    return;
  default:
    handle_guest_input(viewer, bytes);
  }
}

} // namespace webrtc_viewer
