// The app gate and the rewind gate over the frontmost program, and what the rewind store and
// the coach are told of a browser viewer.
#include "guest/tallowfen_caps.h"
#include "viewer_media/viewer_gates.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include "budget/frame_timing.h"
#include "config/config.h"
#include "core/logging.h"
#include "input/guest_input_policy.h"
#include "rewind_service/rewind_service.h"
#include "stream/rtsp.h"
#include "video/video_capture_source.h"
#include "viewer_media/viewer_encode_registry.h"
#include "viewer_record/viewer_record.h"
#include "viewer/webrtc_viewer_share.h"
#include "viewer/webrtc_viewer_share_crop.h"
#include "viewer/webrtc_sources.h"

namespace webrtc_viewer {
namespace {

// The foreground program's name as the app gate last saw it; the flag is its own atomic.
struct app_gate_text_t {
  std::mutex mutex;
  std::string program;
};

app_gate_text_t& app_gate_text() {
  static app_gate_text_t text;
  return text;
}

rewind_track::reason_e front_program_reason() {
  const auto program = webrtc_sources::foreground_program();
  if (!program || program->empty()) {
    return rewind_track::reason_e::none;
  }
  // The host may change the list while this runs on the server's threads.
  const auto private_apps = config::rewind_snapshot().rewind_private_apps;
  if (!private_apps.empty() && webrtc_sources::app_approved(private_apps, program)) {
    return rewind_track::reason_e::is_private;
  }
  return guest_input_policy::is_tallowfen_program(*program) ? rewind_track::reason_e::is_private
                                                            : rewind_track::reason_e::none;
}

} // namespace

std::atomic<bool>& app_gate_open() {
  static std::atomic<bool> open{true};
  return open;
}

std::string app_gate_program() {
  auto& text = app_gate_text();
  std::lock_guard lg{text.mutex};
  return text.program;
}

app_gate_t app_gate() {
  app_gate_t gate;
  {
    auto& text = app_gate_text();
    std::lock_guard lg{text.mutex};
    gate.enabled = !config::webrtc.approved_apps.empty();
    gate.foreground = text.program;
  }
  gate.open = app_gate_open().load();
  return gate;
}

void update_app_gate() {
  const auto approved_apps = config::webrtc.approved_apps;
  std::optional<std::string> program;
  if (!approved_apps.empty()) {
    program = webrtc_sources::foreground_program();
  }
  const bool approved = webrtc_sources::app_approved(approved_apps, program);
  const auto name = program.value_or(std::string{});
  {
    auto& text = app_gate_text();
    std::lock_guard lg{text.mutex};
    text.program = name;
  }
  if (app_gate_open().exchange(approved) == approved) {
    return;
  }
  TF_LOG(info) << "Kestrove: "
               << (approved ? "approved app in front, guests resume"
                            : "no approved app in front, guests paused")
               << (name.empty() ? std::string{} : " (" + name + ")");
}

void update_rewind_gate() {
  rewind_track::source_changed(video::current_guest_source_key());
  bool held = false;
  bool live = true;
  {
    const auto handle = share_crop_handle();
    std::lock_guard lg{handle->mutex};
    held = handle->isolate;
    live = handle->capturable;
  }
  auto reason = rewind_track::reason_e::none;
  if (held && !live) {
    reason = rewind_track::reason_e::unavailable;
  } else if (!app_gate_open().load()) {
    reason = rewind_track::reason_e::is_private;
  } else if (!held) {
    // A shared window is the picture itself; only the whole screen shows whatever is in front.
    reason = front_program_reason();
  }
  rewind_track::set_gate(reason, frame_timing::host_us(std::chrono::steady_clock::now()));
}

rewind_track::viewer_info_t rewind_info(const guest_record_t& record) {
  rewind_track::viewer_info_t info;
  info.id = record.id;
  info.guest_id = record.guest_id;
  info.may_rewind = true;
  info.may_clip = true;
  const auto guest = guest_session::registry().get(record.guest_id);
  if (!guest) {
    return info;
  }
  info.name = guest->name;
  info.owner = guest->owner;
  info.may_rewind = guest->rewind;
  info.may_clip = guest->clip;
  info.account = guest->cloud_id;
  // A cloud guest on a device of its own is somebody else's device, not a friend's.
  info.is_friend = !guest->owner && !guest->cloud_id.empty() && guest->device_key.empty();
  info.skips_clip_approval = guest->clip_auto;

  // The admission is on the system clock, the rewind store counts host time: carry the age
  // over, and never into the future when the system clock went back.
  const auto now = guest_now();
  const auto host_now = frame_timing::host_us(std::chrono::steady_clock::now());
  if (guest->admitted_at == guest_session::time_point_t{}) {
    info.joined_us = host_now;
    return info;
  }
  const auto elapsed =
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, (now - guest->admitted_at).count()));
  info.joined_us = elapsed > host_now ? 0 : host_now - elapsed;
  return info;
}

coach::identity_t coach_identity(const viewer_t& viewer, const guest_session::guest_t& guest) {
  coach::identity_t identity;
  identity.key = coach::browser_key(viewer.guest.guest_id);
  identity.name = guest.name;
  identity.role = guest.owner ? 1 : (guest.cloud_id.empty() ? 3 : 2);
  identity.allowed = guest.permissions.point_draw;
  identity.capable = (viewer.input.caps.load() & tallowfen::cap_coach) != 0;
  return identity;
}

std::size_t encodes_in_use() {
  auto& registry = encode_registry();
  std::lock_guard lg{registry.mutex};
  const auto sessions = rtsp_stream::session_count();
  return registry.encodes.size() + static_cast<std::size_t>(std::max(sessions, 0));
}

} // namespace webrtc_viewer
