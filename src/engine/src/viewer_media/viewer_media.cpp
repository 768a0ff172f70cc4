// A connected viewer's media start: its threads and input context, and its place on a shared
// encode (or one of its own) in the registry.
#include "viewer_media/viewer_media.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "audio/audio.h"
#include "config/config.h"
#include "core/logging.h"
#include "core/thread_name.h"
#include "guest/guest_session.h"
#include "guest/tallowfen_caps.h"
#include "input/input.h"
#include "input/input_pad_identity.h"
#include "platform/input_interface.h"
#include "rewind/rewind_track.h"
#include "rewind_service/rewind_service.h"
#include "video/video_capture_source.h"
#include "video/video_status.h"
#include "viewer_encodes/webrtc_encodes.h"
#include "viewer_encodes/webrtc_encodes_layers.h"
#include "viewer_media/viewer_budget.h"
#include "viewer_media/viewer_callbacks.h"
#include "viewer_media/viewer_cursor.h"
#include "viewer_media/viewer_encode_registry.h"
#include "viewer_media/viewer_gates.h"
#include "viewer_media/viewer_host_messages.h"
#include "viewer_record/viewer_record.h"
#include "viewer/webrtc_viewer_share.h"

namespace webrtc_viewer {

namespace {

// The tile tier's encode stays small: many of them fill a grid.
constexpr int thumb_max_fps = 30;
constexpr int thumb_max_kbps = 2000;

// A thread member of the viewer: an earlier thread in it is stopped and joined first. The
// thread holds the post it waits on from before it starts: the mailbox keeps posts only while
// someone holds them, so a teardown stopping the post before the thread took it would stop
// one of its own and leave the thread waiting on a new one.
template <class P, class F>
void start_thread(std::jthread& member, const char* name, P post, F body) {
  if (member.joinable()) {
    member.request_stop();
    member.join();
  }
  member = std::jthread{[name, post = std::move(post), body = std::move(body)] {
    platf::set_thread_name(name);
    body();
  }};
}

// The upload budget's height as the nearest standard height at or below it.
int standard_height(int height) {
  for (const int standard : {2160, 1440, 1080, 720}) {
    if (height >= standard) {
      return standard;
    }
  }
  return 540;
}

bool whole_frame(const platf::norm_rect_t& view) {
  return view.x < 0.0001 && view.y < 0.0001 && view.width > 0.9999 && view.height > 0.9999;
}

// Under the viewer's lock.
int height_limit(const viewer_t& viewer) {
  const int max_height = config::webrtc.webrtc_max_height;
  int limit = viewer.input.prefs.max_height > 0 && viewer.input.prefs.max_height <= max_height
                  ? viewer.input.prefs.max_height
                  : max_height;
  if (const int cap = config::stream_limits().guest_max_height;
      !viewer.guest.owner.load() && cap > 0) {
    limit = std::min(limit, cap);
  }
  return limit;
}

// Asked only of a viewer that would get an encode of its own, so that the recording gives
// way only to one that takes it.
bool may_own(const media_part_t& media) {
  const int sessions = config::webrtc.webrtc_max_encoder_sessions;
  if (media.encode_key.starts_with("own:") || sessions <= 0 ||
      encodes_in_use() + rewind_track::sessions() < static_cast<std::size_t>(sessions)) {
    return true;
  }
  // The recording may give one of its encoders to a live viewer.
  return rewind_track::yield_session();
}

// Makes the encode the key names; the registry's lock is held.
std::unique_ptr<webrtc_encodes::encode_t>
make_encode(viewer_t& viewer, const std::string& key,
            const webrtc_encodes::placement_t& placement) {
  video::capture_options_t options;
  options.fit = true;
  options.guest = true;
  options.share_crop = share_crop_handle();
  std::shared_ptr<std::atomic<std::uint32_t>> box;
  if (placement.shared) {
    options.view = std::make_shared<platf::view_region_t>();
    box = std::make_shared<std::atomic<std::uint32_t>>(
        static_cast<std::uint32_t>(config::webrtc.webrtc_max_width) << 16 |
        static_cast<std::uint32_t>(placement.height));
  } else {
    options.view = viewer.input.view;
    box = viewer.media.encode_box;
  }
  return std::make_unique<webrtc_encodes::encode_t>(key, encode_config(placement),
                                                    std::move(options), std::move(box));
}

// The guest's input context, rights and gamepad feedback.
void start_guest_input(const std::shared_ptr<viewer_t>& viewer) {
  const auto guest = guest_session::registry().get(viewer->guest.guest_id);
  std::optional<guest_session::permissions_t> rights;
  if (guest && app_gate_open().load()) {
    rights = guest_session::effective(*guest);
  }
  const auto device_key = vpad::device_key_for_guest(
      guest ? guest->cloud_id : std::string{}, guest ? guest->client_cert_sha256 : std::string{},
      viewer->guest.guest_id);
  const auto mask =
      static_cast<std::uint32_t>(rights ? guest_session::permissions_mask(*rights) : 0);
  {
    std::lock_guard lg{viewer->input.lock};
    viewer->input.input =
        input::alloc(viewer->media.mail, "guest:" + viewer->guest.guest_id, mask, device_key);
    viewer->input.granted_mask.store(mask);
    viewer->input.effective = rights;
    viewer->input.track_activity.store(mask != 0);
  }
  start_thread(viewer->input.feedback_thread, "webrtc::feedback",
               viewer->media.mail->queue<platf::gamepad_feedback_msg_t>(mail::gamepad_feedback),
               [viewer] { feedback_send_loop(viewer); });
}

// The coach and the rewind recorder reach the guest's page through the viewer's callbacks;
// teardown ends both before the viewer goes.
void join_coach_and_rewind(const std::shared_ptr<viewer_t>& viewer) {
  if (const auto guest = guest_session::registry().get(viewer->guest.guest_id)) {
    begin_coach(*viewer, *guest);
  }
  if ((tallowfen::host_caps() & tallowfen::cap_rewind) != 0) {
    rewind_track::attach_viewer(rewind_info(viewer->guest), rewind_sink(viewer));
  }
}

} // namespace

void start_media(const std::shared_ptr<viewer_t>& viewer) {
  if (viewer->supervision.media_started) {
    return;
  }
  viewer->media.media_epoch = std::chrono::steady_clock::now();
  start_thread(viewer->media.video_thread, "webrtc::video",
               viewer->media.mail->queue<video::packet_t>(mail::video_packets),
               [viewer] { video_send_loop(viewer); });
  // A session always carries sound; a peer connection only when the page took an audio track.
  if (viewer->supervision.ws || (viewer->media.pc && viewer->media.pc->audio_ssrc() != 0)) {
    start_thread(viewer->media.audio_thread, "webrtc::audio",
                 viewer->media.mail->queue<audio::packet_t>(mail::audio_packets),
                 [viewer] { audio_send_loop(viewer); });
    start_thread(viewer->media.audio_capture_thread, "webrtc::audio_capture",
                 viewer->media.shutdown_event, [viewer] { audio_capture_loop(viewer); });
  }
  if (!viewer->guest.guest_id.empty()) {
    start_guest_input(viewer);
  }
  attach(viewer, place_viewer(*viewer));
  if (!viewer->guest.guest_id.empty()) {
    join_coach_and_rewind(viewer);
  }
  viewer->supervision.media_started = true;
  TF_LOG(info) << log_prefix(viewer->guest) << ": streaming from encode "
               << viewer->media.encode_key;
}

webrtc_encodes::placement_t place_viewer(viewer_t& viewer, std::optional<bool> may_own_flag) {
  webrtc_encodes::viewer_facts_t facts;
  facts.may_input = viewer.input.track_activity.load();
  {
    std::lock_guard lg{viewer.input.view->mutex};
    facts.zoomed = !whole_frame(viewer.input.view->requested);
  }
  facts.codec = static_cast<std::int32_t>(viewer.media.codec);
  const auto box = viewer.media.encode_box->load();
  facts.view_width = static_cast<std::int32_t>(box >> 16);
  facts.view_height = static_cast<std::int32_t>(box & 0xffff);
  facts.tier_cap = viewer.media.tier_cap;
  if (const int budget = viewer.media.budget_height.load(); budget > 0) {
    const int standard = standard_height(budget);
    if (facts.tier_cap <= 0 || facts.tier_cap > standard) {
      facts.tier_cap = standard;
    }
  }
  facts.slow = viewer.media.slow;
  facts.own_allowed = may_own_flag.value_or(true);
  facts.role = viewer.input.view_role.load();

  const auto captured = video::captured_display();
  const auto display = captured.value_or(video::captured_display_t{});
  int limit = 0;
  {
    std::lock_guard lg{viewer.input.lock};
    limit = height_limit(viewer);
    const auto limits = picture_limits(captured, !viewer.guest.owner.load());
    const auto picture = webrtc_encodes::resolve_picture(viewer.input.prefs.picture_height,
                                                         viewer.input.prefs.picture_fps, limits);
    facts.wanted_height = std::min(limit, picture.height);
  }
  const auto place = [&] {
    return webrtc_encodes::place(facts, static_cast<std::int32_t>(display.width),
                                 static_cast<std::int32_t>(display.height), limit);
  };
  auto placement = place();
  if (!may_own_flag && !placement.shared && !may_own(viewer.media)) {
    facts.own_allowed = false;
    placement = place();
  }
  return placement;
}

video::config_t encode_config(const webrtc_encodes::placement_t& placement) {
  const bool thumb = webrtc_encodes::is_thumb(placement);
  video::config_t config{};
  config.width = config::webrtc.webrtc_max_width;
  config.height = config::webrtc.webrtc_max_height;
  config.framerate =
      thumb ? std::min(config::webrtc.webrtc_fps, thumb_max_fps) : config::webrtc.webrtc_fps;
  config.framerate_x100 = 0;
  config.bitrate = thumb ? std::min(config::webrtc.webrtc_bitrate_kbps, thumb_max_kbps)
                         : config::webrtc.webrtc_bitrate_kbps;
  config.slices_per_frame = 1;
  config.num_ref_frames = 0;
  config.encoder_csc_mode = 2;
  config.video_format = placement.codec;
  config.dynamic_range = 0;
  // The request carries no temporal layer count yet: every encode makes one layer.
  return config;
}

void attach(const std::shared_ptr<viewer_t>& viewer, const webrtc_encodes::placement_t& placement) {
  const auto key =
      webrtc_encodes::key_of(placement, viewer->guest.id, video::current_guest_source_key());
  auto& registry = encode_registry();
  std::lock_guard lg{registry.mutex};
  auto found = registry.encodes.find(key);
  if (found == registry.encodes.end()) {
    try {
      found = registry.encodes.emplace(key, make_encode(*viewer, key, placement)).first;
    } catch (const std::exception& e) {
      // The viewer stays without an encode; the encode plan places it again.
      TF_LOG(error) << log_prefix(viewer->guest) << ": could not start encode " << key << ": "
                    << e.what();
      return;
    }
    TF_LOG(info) << "WebRTC viewer: started encode " << key;
  }
  viewer->media.layers->store(webrtc_encodes::all_layers);
  webrtc_encodes::member_t member;
  member.id = viewer->guest.id;
  member.mail = viewer->media.mail;
  member.packets = viewer->media.mail->queue<video::packet_t>(mail::video_packets);
  member.controls = viewer->media.controls;
  member.wanted_layer = viewer->media.layers;
  member.route = {0, -1};
  found->second->add(std::move(member));
  viewer->media.encode_key = key;
  set_cursor_link(*viewer, found->second->cursor_link());
  viewer->media.placement = placement;
}

} // namespace webrtc_viewer
