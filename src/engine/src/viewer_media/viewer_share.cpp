// The chosen share source and its status. The share lock is never held while the host is
// asked about windows or while capture, sound, input or the crop handle are called.
#include "viewer_media/viewer_share.h"

#include <array>
#include <mutex>

#include "audio/audio_source_plan.h"
#include "config/config.h"
#include "core/logging.h"
#include "input/input_confinement.h"
#include "video/macos/window_confinement.h"
#include "video/macos/window_sources.h"
#include "video/video_capture_source.h"
#include "video/video_probe.h"
#include "video/window_identity.h"
#include "viewer/webrtc_sources.h"
#include "viewer/webrtc_viewer.h"
#include "viewer/webrtc_viewer_share_crop.h"

namespace webrtc_viewer {

namespace {

constexpr std::string_view unknown_display = "Unknown display";
constexpr std::string_view window_not_available = "That window is not available for sharing";
constexpr std::string_view handle_reused_warning =
    "WebRTC viewer: the shared window was closed and its handle now belongs to another "
    "program; not sharing it";

constexpr std::array<std::string_view, 6> refusals{
    "Sharing a single app window isn't available on this computer. Share a whole display "
    "instead.",
    "Sharing a single app window needs the Mac's hardware video encoder, which isn't available "
    "right now. Share a whole display instead.",
    "Sharing a single app window needs Screen Recording access for Kestrove (System Settings "
    "\u203a Privacy & Security). Share a whole display instead.",
    "Sharing a single app window needs someone signed in to Windows on this PC. Share the "
    "screen instead.",
    "Sharing a single app window needs Windows Graphics Capture, which isn't working on this "
    "PC right now. Share the screen instead.",
    "Sharing a single app window needs a hardware video encoder (NVIDIA, AMD or Intel) on this "
    "PC. Share the screen instead.",
};

struct share_record_t {
  std::mutex mutex;
  std::optional<share_source_t> source;
  std::string label; // a display source's name as capture selects displays
  webrtc_sources::window_identity_t identity;
  bool warned = false;
  share_status_t status;
};

share_record_t& record() {
  static share_record_t shared;
  return shared;
}

void set_crop(bool restricted, bool visible, bool blank, bool zero_rect) {
  const auto handle = share_crop_handle();
  std::lock_guard lg{handle->mutex};
  handle->isolate = restricted;
  handle->capturable = visible;
  handle->window_unavailable = blank;
  if (zero_rect) {
    handle->x = handle->y = handle->width = handle->height = 0;
  }
}

void set_lost(bool lost) {
  const auto handle = share_crop_handle();
  std::lock_guard lg{handle->mutex};
  handle->lost = lost;
}

void describe(share_source_t& source, std::uint64_t number) {
  if (const auto found = webrtc_sources::describe_window(number)) {
    source.title = found->title;
    source.app_name = found->app_name;
    source.exe = found->exe;
    source.pid = static_cast<std::uint32_t>(found->pid);
  }
}

void apply_display(const std::optional<share_source_t>& source, const std::string& label) {
  set_crop(false, true, false, true);
  set_lost(false);
  audio_source::set_shared_window(std::nullopt);
  video::set_window_override(std::nullopt);
  video::set_display_override(label);
  input::guest_confinement_t confinement;
  confinement.active = guest_input_policy::confinement_supported();
  if (confinement.active) {
    if (const auto rect = video::guest_display_rect()) {
      confinement.bounds = platf::crop_rect_t{rect->x, rect->y, rect->width, rect->height};
    }
  }
  input::set_guest_confinement(confinement);
  auto& shared = record();
  std::lock_guard lg{shared.mutex};
  shared.status = share_status_t{.source = source, .state = "active", .available = true,
                                 .isolated = false, .reason = {}};
}

struct window_verdict_t {
  const char* state;
  const char* reason;
};

window_verdict_t judge(const std::optional<webrtc_sources::window_state_t>& confirmed,
                       bool crop_supported, bool lost) {
  if (!confirmed) {
    return {"closed", "The shared app window was closed."};
  }
  if (confirmed->minimized || !confirmed->bounds) {
    return {"minimized", "The shared app window is minimized."};
  }
  if (!crop_supported || lost) {
    return {"unavailable", "The shared app window cannot be captured right now."};
  }
  return {"active", ""};
}

void apply_window(share_source_t copy, const webrtc_sources::window_identity_t& identity) {
  const auto number = webrtc_sources::parse_window_id(copy.id);
  webrtc_sources::window_state_t raw;
  if (number) {
    raw = webrtc_sources::window_state(*number);
  }
  const auto confirmed = webrtc_sources::verify_identity(raw, identity);
  const bool crop_supported = video::window_crop_supported();
  bool lost = false;
  bool showing = true;
  {
    const auto handle = share_crop_handle();
    std::lock_guard lg{handle->mutex};
    lost = handle->lost;
    showing = handle->shown;
  }

  if (confirmed && !confirmed->minimized && crop_supported && !lost) {
    audio_source::set_shared_window(static_cast<std::uint32_t>(confirmed->pid));
  } else {
    audio_source::set_shared_window(std::nullopt);
  }

  auto& shared = record();
  if (raw.exists && !confirmed) {
    std::lock_guard lg{shared.mutex};
    if (!shared.warned) {
      shared.warned = true;
      TF_LOG(warning) << handle_reused_warning;
    }
  }

  const auto verdict = judge(confirmed, crop_supported, lost);
  const bool active = std::string_view{verdict.state} == "active";
  if (active) {
    describe(copy, *number);
    set_crop(false, true, false, true);
  } else {
    set_crop(true, false, true, false);
  }

  if (number && identity.pid != 0 && identity.started_us != 0) {
    video::set_window_override(platf::window_capture_target_t{
        .window_id = *number,
        .pid = identity.pid,
        .process_start = identity.started_us,
        .label = confirmed ? confirmed->display_id : std::string{},
    });
  }

  {
    std::lock_guard lg{shared.mutex};
    if (shared.source && shared.source->kind == share_kind_e::window &&
        shared.source->id == copy.id) {
      shared.source = copy;
    }
    shared.status = share_status_t{.source = copy, .state = verdict.state,
                                   .available = active, .isolated = true,
                                   .reason = verdict.reason};
  }

  input::guest_confinement_t confinement;
  confinement.active = true;
  confinement.window = number.value_or(0);
  // The rectangle is known to be the picture only while capture shows it (or nobody watches).
  if (active && confirmed->bounds && (active_viewer_count() == 0 || showing)) {
    confinement.bounds = confirmed->bounds;
  }
  input::set_guest_confinement(confinement);
}

} // namespace

std::optional<std::string> set_share_source(const std::optional<share_source_t>& source,
                                            bool persist) {
  std::optional<share_source_t> chosen = source;
  std::string label;
  webrtc_sources::window_identity_t identity;
  if (chosen && chosen->kind == share_kind_e::display) {
    const auto displays = webrtc_sources::list_displays();
    const auto it = std::find_if(displays.begin(), displays.end(),
                                 [&](const auto& display) { return display.id == chosen->id; });
    if (it == displays.end()) {
      return std::string{unknown_display};
    }
    label = it->display_name;
    chosen->title.clear();
    chosen->app_name.clear();
    chosen->exe.clear();
    chosen->pid = 0;
  } else if (chosen) {
    if (!video::window_crop_supported()) {
      return window_share_unsupported_reason();
    }
    const auto number = webrtc_sources::parse_window_id(chosen->id);
    if (!number || !webrtc_sources::windows_supported() ||
        !webrtc_sources::window_is_shareable(*number)) {
      return std::string{window_not_available};
    }
    const auto state = webrtc_sources::window_state(*number);
    if (state.pid == 0 || state.started_us == 0) {
      return std::string{window_not_available};
    }
    describe(*chosen, *number);
    identity = {.pid = state.pid, .started_us = state.started_us};
  }

  set_lost(false);
  std::string encoded;
  {
    auto& shared = record();
    std::lock_guard lg{shared.mutex};
    shared.source = chosen;
    shared.label = label;
    shared.identity = identity;
    shared.warned = false;
    encoded = encode_share_source(shared.source);
  }
  apply_share_source();
  if (persist) {
    config::webrtc.share_default_source = encoded;
    config::persist_config_option("share_default_source", encoded);
  }
  return std::nullopt;
}

std::optional<share_source_t> share_source() {
  auto& shared = record();
  std::lock_guard lg{shared.mutex};
  return shared.source;
}

void apply_share_source() {
  std::optional<share_source_t> source;
  std::string label;
  webrtc_sources::window_identity_t identity;
  {
    auto& shared = record();
    std::lock_guard lg{shared.mutex};
    source = shared.source;
    label = shared.label;
    identity = shared.identity;
  }
  if (source && source->kind == share_kind_e::window) {
    apply_window(*source, identity);
  } else {
    apply_display(source, label);
  }
}

share_status_t current_share_status() {
  apply_share_source();
  auto& shared = record();
  std::lock_guard lg{shared.mutex};
  return shared.status;
}

bool share_window_unavailable() {
  auto& shared = record();
  std::lock_guard lg{shared.mutex};
  return shared.status.state == "unavailable" && !shared.status.available;
}

void restore_share_source() {
  set_share_status_reader(&current_share_status);
  const auto saved = decode_share_source(config::webrtc.share_default_source);
  if (!saved) {
    return;
  }
  if (const auto refused = set_share_source(saved, false)) {
    TF_LOG(info) << "Kestrove: the saved share target is unavailable (" << *refused
                 << "); sharing the primary display";
  }
}

std::string window_share_unsupported_reason() {
  if (!webrtc_sources::windows_supported()) {
    return std::string{refusals[0]};
  }
  if (webrtc_sources::window_capture_supported(0)) {
    return std::string{refusals[1]};
  }
  return std::string{refusals[2]};
}

std::string windows_window_share_refusal(std::int32_t window_capture) {
  if (window_capture == 1) {
    return std::string{refusals[3]};
  }
  if (window_capture == 2) {
    return std::string{refusals[4]};
  }
  return std::string{refusals[5]};
}

bool is_window_share_refusal(std::string_view text) {
  return std::find(refusals.begin(), refusals.end(), text) != refusals.end();
}

} // namespace webrtc_viewer
