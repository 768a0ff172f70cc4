// The encode pass of each supervision cycle. The decisions are webrtc_encodes' pure rules;
// here is when they run, on which numbers, and what their answers change.
#include "viewer_supervision/viewer_placement.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "budget/stream_budget_planner.h"
#include "budget/stream_budget_vocabulary.h"
#include "config/config.h"
#include "core/logging.h"
#include "guest/guest_session.h"
#include "guest_input/guest_input_view.h"
#include "stream/rtsp.h"
#include "video/video_capture.h"
#include "video/video_capture_source.h"
#include "viewer_encodes/webrtc_encodes_layers.h"
#include "viewer_encodes/webrtc_encodes_placement.h"
#include "viewer_media/viewer_encode_registry.h"
#include "viewer_supervision/viewer_manager.h"
#include "viewer_media/viewer_media.h"
#include "viewer_record/viewer_record.h"
#include "viewer/webrtc_bitrate.h"

namespace webrtc_viewer {

namespace {

// The tile tier's encode stays small: many of them fill a grid.
constexpr int thumb_fps_limit = 30;
constexpr int thumb_kbps_limit = 2000;
// Below this a tier has no lower one: a member falling behind goes to the slow variant.
constexpr int lowest_height_demoted = 541;
constexpr std::array<const char*, 3> stream_codec_names{"h264", "hevc", "av1"};

using member_ref_t = std::shared_ptr<viewer_t>;
// The viewers on each encode, by encode key, in viewer-table order.
using encode_groups_t = std::map<std::string, std::vector<member_ref_t>, std::less<>>;
using taken_encodes_t = std::vector<std::unique_ptr<webrtc_encodes::encode_t>>;

// What the cycle reads once.
struct plan_pass_t {
  std::chrono::steady_clock::time_point now;
  std::string source; // the guest capture source in every encode key
  int reference_kbps = 0;
  bool adaptive = false;
};

int member_kbps(const media_part_t& media) {
  return video::effective_bitrate(config::webrtc.webrtc_bitrate_kbps, media.bitrate_kbps->load(),
                                  media.controls->bitrate_cap());
}

webrtc_encodes::member_link_t member_link(const media_part_t& media, int kbps) {
  if (media.plan) {
    return webrtc_encodes::member_link_of(kbps, *media.plan);
  }
  return {kbps, 0, false};
}

bool controls_paused(const video::stream_controls_t& controls) {
  return (controls.paused.load() & 1) != 0;
}

// Viewers moved a tier down climb back once their link carries the tier above, and leave the
// slow encode once they keep up with the plain one of their tier. Only a viewer already on the
// slow encode is asked: the plain encode's rate follows its slowest member, so one marked slow
// and not yet moved would always seem to keep up; and the slow encode's rate follows its own
// members, so asking against it would send every one back at once.
void recover_tiers(manager_t& manager, const plan_pass_t& pass) {
  auto& registry = encode_registry();
  std::lock_guard lg{registry.mutex};
  for (const auto& [id, viewer] : manager.viewers) {
    auto& v = *viewer;
    const auto link = member_link(v.media, member_kbps(v.media));
    v.media.tier_cap = webrtc_encodes::recovered_tier_cap(
        v.media.tier_cap, link, pass.reference_kbps, config::webrtc.webrtc_bitrate_min_kbps);
    if (v.media.slow && v.media.placement.shared && v.media.placement.slow) {
      auto plain = v.media.placement;
      plain.slow = false;
      const auto found =
          registry.encodes.find(webrtc_encodes::key_of(plain, v.guest.id, pass.source));
      v.media.slow = found != registry.encodes.end() &&
                     webrtc_encodes::still_slow(link, found->second->bitrate()->load());
    }
  }
}

// A role the page asked for too soon after the last one is applied once its interval is over.
void take_due_role(manager_t& manager, viewer_t& viewer, const plan_pass_t& pass) {
  {
    std::lock_guard lg{viewer.input.role_lock};
    const auto role = viewer.input.role_gate.take_due(pass.now);
    if (!role) {
      return;
    }
    const auto old = viewer.input.view_role.exchange(*role);
    if (old == *role) {
      return;
    }
    viewer.input.role_changed.store(true);
    if (*role == guest_input::view_role_e::focus) {
      // The newly focused viewer shows its picture sharp at once.
      viewer.media.idr_event->raise(true);
    }
  }
  manager.wake.notify_all();
}

// Re-places one running viewer and moves it when its new placement is due.
void place_one(manager_t& manager, const member_ref_t& viewer, const plan_pass_t& pass,
               taken_encodes_t& taken) {
  auto& v = *viewer;
  take_due_role(manager, v, pass);
  const auto placement = place_viewer(v);
  const auto key = webrtc_encodes::key_of(placement, v.guest.id, pass.source);
  const bool source_changed =
      !v.media.encode_key.empty() && !v.media.encode_key.ends_with(pass.source);
  if (key != v.media.encode_key) {
    if (key != v.media.pending_key) {
      v.media.pending_key = key;
      v.media.pending_since = pass.now;
    }
  } else {
    v.media.pending_key.clear();
    v.media.encoder_mark = placement.encoder_limited;
  }
  const bool role_changed = v.input.role_changed.exchange(false);
  if (v.media.pending_key.empty() ||
      !webrtc_encodes::move_now(placement.shared, source_changed, role_changed,
                                pass.now - v.media.pending_since, move_delay)) {
    return;
  }
  if (auto last = detach(v)) {
    taken.push_back(std::move(last));
  }
  attach(viewer, placement);
  v.media.pending_key.clear();
  if (v.media.encode_key == key) {
    v.media.encoder_mark = placement.encoder_limited;
  }
  TF_LOG(info) << log_prefix(v.guest) << ": now on encode " << v.media.encode_key;
}

encode_groups_t place_all(manager_t& manager, const plan_pass_t& pass, taken_encodes_t& taken) {
  encode_groups_t groups;
  for (const auto& [id, viewer] : manager.viewers) {
    // One that is not live or has no media yet keeps whatever it has.
    if (!viewer->supervision.ready || !viewer->supervision.media_started) {
      continue;
    }
    place_one(manager, viewer, pass, taken);
    if (!viewer->media.encode_key.empty()) {
      groups[viewer->media.encode_key].push_back(viewer);
    }
  }
  return groups;
}

// One encode's plan and what it tells its members.
struct encode_plan_t {
  bool thumb = false;
  int fps = 0;
  std::vector<int> fps_caps; // per member, 0 for none
  webrtc_encodes::layer_stats_t stats;
  webrtc_encodes::layer_plan_t layers;
};

encode_plan_t plan_encode(webrtc_encodes::encode_t& encode, const std::string& key,
                          const std::vector<member_ref_t>& members) {
  encode_plan_t out;
  std::vector<webrtc_encodes::member_rate_t> rates;
  rates.reserve(members.size());
  int largest_cap = 0;
  bool uncapped = false;
  bool all_paused = true;
  for (const auto& m : members) {
    const int cap = m->media.controls->fps_cap();
    rates.push_back({member_kbps(m->media), cap, m->media.layers->load()});
    out.fps_caps.push_back(cap);
    largest_cap = std::max(largest_cap, cap);
    uncapped = uncapped || cap < 1;
    all_paused = all_paused && controls_paused(*m->media.controls);
  }
  out.thumb =
      key.starts_with(std::string{"tier:"} + std::to_string(webrtc_encodes::thumb_height) + ":");
  const int configured_fps = config::webrtc.webrtc_fps;
  out.fps = uncapped ? configured_fps : std::min(configured_fps, largest_cap);
  int max_kbps = config::webrtc.webrtc_bitrate_kbps;
  if (out.thumb) {
    out.fps = std::min(out.fps, thumb_fps_limit);
    max_kbps = std::min(max_kbps, thumb_kbps_limit);
  }
  out.stats = encode.layer_stats();
  out.layers = webrtc_encodes::plan_layers(rates, out.fps, out.stats, max_kbps);

  encode.bitrate()->store(out.layers.kbps);
  encode.controls()->paused.store(all_paused ? 1 : 0);
  encode.controls()->fps_limit.store(out.thumb ? out.fps : (uncapped ? 0 : largest_cap));
  for (std::size_t i = 0; i < members.size(); ++i) {
    const int layer = out.layers.layers[i];
    members[i]->media.layers->store(layer);
    members[i]->media.probe_ceiling_kbps.store(webrtc_encodes::probe_ceiling_kbps(
        out.layers.kbps, out.stats, layer,
        webrtc_encodes::layer_for_fps(out.fps, out.stats.layers(), out.fps_caps[i])));
  }
  return out;
}

// Members whose link cannot carry their shared tier are sent one tier down (or to the slow
// variant of the lowest); they move in a later cycle, once place_viewer reads the new cap.
void demote(const encode_registry_t& registry, const std::vector<member_ref_t>& members,
            const encode_plan_t& plan, const plan_pass_t& pass) {
  const auto& first = members.front()->media.placement;
  if (!pass.adaptive || !first.shared || first.slow || members.size() < 2) {
    return;
  }
  std::vector<webrtc_encodes::member_link_t> links;
  links.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    const int s = std::max(
        webrtc_encodes::layer_for_fps(plan.fps, plan.stats.layers(), plan.fps_caps[i]) - 1, 0);
    const auto whole = static_cast<int>(member_kbps(members[i]->media) / plan.stats.share(s));
    links.push_back(member_link(members[i]->media, whole));
  }
  const auto leave = webrtc_encodes::leaving(links, first.height, pass.reference_kbps,
                                             config::webrtc.webrtc_bitrate_min_kbps);
  const int sessions = config::webrtc.webrtc_max_encoder_sessions;
  const auto in_use =
      registry.encodes.size() + static_cast<std::size_t>(std::max(rtsp_stream::session_count(), 0));
  const bool may_open = sessions < 1 || in_use < static_cast<std::size_t>(sessions);
  const bool to_slow = first.height < lowest_height_demoted;
  for (std::size_t i = 0; i < members.size() && i < leave.size(); ++i) {
    if (!leave[i]) {
      continue;
    }
    auto& m = *members[i];
    auto target = first;
    if (to_slow) {
      target.slow = true;
    } else {
      target.height = webrtc_encodes::lower_tier(first.height);
    }
    if (!may_open &&
        !registry.encodes.contains(webrtc_encodes::key_of(target, m.guest.id, pass.source))) {
      continue;
    }
    if (to_slow) {
      m.media.slow = true;
    } else {
      m.media.tier_cap = target.height;
    }
  }
}

// What the guest is shown of its stream as its "stream" object.
guest_session::stream_info_t guest_stream_facts(viewer_t& viewer, std::uint32_t picture,
                                                const webrtc_encodes::placement_t& first, int fps,
                                                int kbps) {
  guest_session::stream_info_t facts;
  facts.width = static_cast<std::int32_t>(picture >> 16);
  facts.height = static_cast<std::int32_t>(picture & 0xffff);
  facts.fps = fps;
  {
    std::lock_guard lg{viewer.input.lock};
    if (const int requested = viewer.media.controls->fps_limit.load(); requested > 0) {
      facts.requested_fps = requested;
    }
  }
  facts.codec = stream_codec_names[static_cast<std::size_t>(std::clamp(first.codec, 0, 2))];
  facts.shared = first.shared;
  if (first.shared) {
    facts.tier = webrtc_encodes::tier_name(first.height);
  }
  facts.bitrate_kbps = kbps;
  if (const auto role = viewer.input.view_role.load(); role != guest_input::view_role_e::solo) {
    facts.role = std::string{guest_input::to_string(role)};
  }
  if (viewer.supervision.cached_path) {
    facts.route = stream_budget::is_remote(*viewer.supervision.cached_path) ? "internet" : "lan";
  }
  if (viewer.media.plan) {
    facts.goal = std::string{stream_budget::to_string(viewer.media.goal)};
    facts.target_height = viewer.media.plan->target.height;
    facts.target_fps = viewer.media.plan->target.fps;
    facts.target_kbps = viewer.media.plan->target.kbps;
    if (viewer.media.plan->limit != stream_budget::limit_e::none) {
      facts.limit = std::string{stream_budget::to_string(viewer.media.plan->limit)};
    }
  }
  // A session has no receiver reports to tell loss from.
  if (!viewer.supervision.ws) {
    facts.loss_pct = viewer.supervision.loss * 100;
  }
  if (viewer.supervision.sent_kbps > 0) {
    facts.sent_kbps = viewer.supervision.sent_kbps;
  }
  if (facts.limit.empty() && viewer.media.encoder_mark) {
    facts.limit = "encoder";
  }
  return facts;
}

void report_pictures(webrtc_encodes::encode_t& encode, const std::vector<member_ref_t>& members,
                     const encode_plan_t& plan) {
  const auto picture = static_cast<std::uint32_t>(encode.controls()->encoded_size.load());
  const auto& first = members.front()->media.placement;
  for (std::size_t i = 0; i < members.size(); ++i) {
    auto& m = *members[i];
    const int layer = plan.layers.layers[i];
    const int fps = webrtc_encodes::layer_fps(plan.fps, plan.stats.layers(), layer);
    const auto kbps = static_cast<int>(plan.stats.share(layer) * plan.layers.kbps);
    if (!m.media.budget_key.empty() && picture != 0) {
      stream_budget::host().set_current(m.media.budget_key,
                                        {static_cast<int>(picture & 0xffff), fps, kbps});
    }
    if (m.guest.guest_id.empty()) {
      continue;
    }
    if (picture == 0) {
      guest_session::registry().set_stream(m.guest.guest_id, std::nullopt);
    } else {
      guest_session::registry().set_stream(m.guest.guest_id,
                                           guest_stream_facts(m, picture, first, fps, kbps));
    }
  }
}

void plan_groups(const encode_groups_t& groups, const plan_pass_t& pass) {
  auto& registry = encode_registry();
  std::lock_guard lg{registry.mutex};
  for (const auto& [key, members] : groups) {
    const auto found = registry.encodes.find(key);
    // Gone since its members were placed: no plan and no facts this cycle.
    if (found == registry.encodes.end()) {
      continue;
    }
    auto& encode = *found->second;
    const auto plan = plan_encode(encode, key, members);
    demote(registry, members, plan, pass);
    report_pictures(encode, members, plan);
  }
}

} // namespace

taken_encodes_t plan_encodes(manager_t& manager, std::chrono::steady_clock::time_point now) {
  plan_pass_t pass;
  pass.now = now;
  pass.source = video::current_guest_source_key();
  pass.reference_kbps = webrtc_bitrate::tier_reference_kbps(config::webrtc.webrtc_bitrate_kbps);
  pass.adaptive = config::webrtc.webrtc_adaptive_bitrate;
  if (pass.adaptive) {
    recover_tiers(manager, pass);
  }
  taken_encodes_t taken;
  const auto groups = place_all(manager, pass, taken);
  plan_groups(groups, pass);
  return taken;
}

} // namespace webrtc_viewer
