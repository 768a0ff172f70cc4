#include "viewer_server/viewer_guest_status.h"

#include <chrono>
#include <cstdint>

#include "audio/mic_hub.h"
#include "config/config.h"
#include "gamestream/nvhttp.h"
#include "guest/guest_reports.h"
#include "guest/tallowfen_caps.h"
#include "guest/webtransport.h"
#include "input/input_host_priority.h"
#include "net/webrtc_transport_ice.h"
#include "rewind_service/rewind_cloud_pull.h"
#include "video/video_probe.h"
#include "video/video_status.h"
#include "viewer_encodes/webrtc_encodes_placement.h"
#include "viewer_media/viewer_budget.h"
#include "viewer_media/viewer_gates.h"
#include "viewer_server/viewer_guest_helpers.h"
#include "viewer_server/viewer_server.h"
#include "viewer_media/viewer_share.h"
#include "viewer/webrtc_viewer_share.h"

namespace webrtc_viewer {
namespace {

using nlohmann::json;

template <class T> json or_null(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

json positive_or_null(std::int64_t value) {
  return value >= 1 ? json(value) : json(nullptr);
}

json picture_of(const guest_session::guest_t& guest) {
  const auto display = video::captured_display();
  // The host's own guest cap leaves the owner alone.
  const webrtc_encodes::picture_limits_t limits = picture_limits(display, !guest.owner);
  const auto host_max = limits.guest_height >= 1 || limits.guest_fps >= 1
                            ? json{{"height", limits.guest_height}, {"fps", limits.guest_fps}}
                            : json(nullptr);
  return json{{"max_height", webrtc_encodes::highest_height(limits)},
              {"max_fps", webrtc_encodes::highest_fps(limits)},
              {"native_width", positive_or_null(display ? display->width : 0)},
              {"native_height", positive_or_null(limits.source_height)},
              {"native_fps", positive_or_null(limits.source_fps)},
              {"host_max", host_max},
              {"codecs", nvhttp::encoder_codecs(nvhttp::get_codec_mode_flags())}};
}

json mic_of(const guest_session::guest_t& guest) {
  if (!guest.owner || !config::owner_mic_enabled()) {
    return nullptr;
  }
  const auto status = mic_input::hub().status();
  return json{{"allowed", status.enabled},
              {"rendering", status.rendering},
              {"device", status.device},
              {"problem", status.problem}};
}

} // namespace

json guest_status(const guest_session::guest_t& guest) {
  using guest_session::state_e;
  const bool admitted = guest.state == state_e::admitted;
  json document{
      {"id", guest.id}, {"name", guest.name}, {"state", guest_session::to_string(guest.state)}};

  const auto readiness = video::capture_readiness();
  document["host_unavailable"] = readiness == video::capture_readiness_e::ready
                                     ? json(nullptr)
                                     : json(video::to_string(readiness));

  const auto rights = guest_session::effective(guest);
  document["role"] = guest_session::role_name(guest);
  document["permissions"] = guest_session::permissions_json(rights);
  const auto& granted = guest.permissions;
  document["inputs"] = {
      {"granted",
       {{"gamepad", granted.gamepad || granted.keyboard_as_controller},
        {"keyboard_mouse", granted.keyboard || granted.mouse}}},
      {"off",
       {{"gamepad", guest.self_off.gamepad}, {"keyboard_mouse", guest.self_off.keyboard_mouse}}}};
  document["input_sync"] = 1;
  document["squad"] = 1;

  const auto caps = tallowfen::host_caps();
  document["caps"] = tallowfen::caps_hex(caps);
  if (caps & tallowfen::cap_rewind) {
    document["rewind"] = 1;
    // Only a guest the cloud knows can be handed a clip there.
    if (!guest.cloud_id.empty() && rewind_track::cloud_clips_available()) {
      document["clips_cloud"] = 1;
    }
  }

  document["request"] = guest.request_pending
                            ? json{{"role", guest_session::to_string(guest.request_role)}}
                            : json(nullptr);
  document["answer"] = guest_session::to_string(guest.request_answer);
  document["coach_request"] = guest_session::point_draw_state(guest);
  document["host"] = host_name();

  const auto share = current_share_status();
  const bool window = share.source && share.source->kind == share_kind_e::window;
  document["window_share"] = window;
  document["source_state"] = share.state;
  document["source_unavailable"] = !share.available;
  document["source_reason"] = share.reason.empty() ? json(nullptr) : json(share.reason);
  document["connection"] = or_null(guest.connection);

  const bool desktop_input = rights.mouse || (rights.keyboard && !rights.keyboard_as_controller);
  document["host_active"] = admitted && desktop_input && input::host_priority_status().engaged;
  document["rtt_ms"] = or_null(guest.rtt_ms);
  document["bitrate_kbps"] = or_null(guest.bitrate_kbps);
  document["stream"] = guest_session::stream_json(guest.stream);
  document["picture"] = picture_of(guest);
  document["encoder"] = nvhttp::encoder_json();
  document["paused"] = app_gate_open().load() ? !share.available : true;
  document["mic"] = mic_of(guest);

  if (admitted) {
    document["ice_servers"] = webrtc_transport::browser_ice_servers(
        ice_config(), guest.id, std::chrono::system_clock::now());
    document["webtransport"] = webtransport::current_guest_json(guest.remote);
  }
  return document;
}

} // namespace webrtc_viewer
