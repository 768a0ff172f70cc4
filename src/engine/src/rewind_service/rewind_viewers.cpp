// Rewind viewers: records, page messages, the state message, floors and approvals.
#include "rewind_service/rewind_viewers.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <set>
#include <utility>

#include "coach/coach.h"
#include "core/logging.h"
#include "rewind_service/rewind_clips.h"
#include "rewind_service/rewind_cloud.h"

namespace rewind_track {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t fetch_queue_max = 16;
// A rewinding viewer hears from the service about once a second even when nothing changes.
constexpr auto state_refresh = 999'999'999ns;

void run_viewer_callbacks(callbacks_t& callbacks) {
  for (auto& callback : callbacks) {
    callback();
  }
}

// Looking back is possible for this viewer now: GameStream players only ever watch live.
bool rewind_possible(const service_t& s, const viewer_info_t& info) {
  return rewind_on(s, info) && !info.gamestream;
}

bool has_main_chunks(const service_t& s) {
  return !s.ring.chunks[0].empty();
}

void handle_position(service_t& s, viewer_state_t& viewer, const page_message_t& message,
                     callbacks_t& callbacks) {
  auto mode = static_cast<mode_e>(message.mode);
  if (mode != mode_e::live && (!rewind_possible(s, viewer.info) || message.epoch != s.epoch)) {
    queue_state(s, viewer, true, callbacks);
    mode = mode_e::live;
  }
  viewer.asked_mode = static_cast<std::uint8_t>(mode);
  viewer.speed = message.speed;
  viewer.asked_epoch = message.epoch;
  viewer.position_us = message.position_us;
  viewer.position_tag = message.position_tag;
  set_mode(viewer, mode, callbacks);
}

void handle_cancel(service_t& s, const viewer_state_t& viewer, std::uint16_t tag,
                   callbacks_t& callbacks) {
  for (const auto& [key, request] : s.requests) {
    if (request.viewer == viewer.info.id && request.tag == tag) {
      const std::string found = key;
      end_request(s, found, clip_status_e::cancelled, callbacks);
      return;
    }
  }
}

void handle_fetch(const service_t& s, viewer_state_t& viewer, const page_message_t& message) {
  if (!rewind_possible(s, viewer.info) || viewer.fetches.size() >= fetch_queue_max) {
    return;
  }
  viewer.fetches.push_back({.epoch = message.fetch_epoch,
                            .time_us = message.fetch_us,
                            .count = message.count,
                            .rendition = message.rendition,
                            .flags = message.fetch_flags});
}

void handle_page(service_t& s, viewer_state_t& viewer, const page_message_t& message,
                 callbacks_t& callbacks) {
  switch (message.kind) {
  case page_kind::position:
    handle_position(s, viewer, message, callbacks);
    break;
  case page_kind::clip_request:
    handle_clip_request(s, viewer, message, callbacks);
    break;
  case page_kind::clip_cancel:
    handle_cancel(s, viewer, message.tag, callbacks);
    break;
  case page_kind::fetch:
    handle_fetch(s, viewer, message);
    break;
  case page_kind::state_request:
    viewer.subscribed = true;
    queue_state(s, viewer, true, callbacks);
    break;
  default:
    break;
  }
}

// A clip request ending at a picture whose sound is not in the ring yet waits for it on the
// worker (hand_on_clip_messages): the thread that hands a viewer's messages over carries input
// too (every player's, on the control stream), so it never waits. The viewer's later clip
// messages wait behind it, in order.
bool hold_clip_message(service_t& s, const std::string& id, page_message_t& message) {
  if (message.kind != 2 && message.kind != 3) {
    return false;
  }
  bool wait = std::any_of(s.held_clip_messages.begin(), s.held_clip_messages.end(),
                          [&](const held_clip_message_t& held) { return held.viewer == id; });
  if (const auto& main = s.ring.chunks[0]; message.kind == 2 && !main.empty()) {
    // The clip ends where the recording does now, whatever is recorded during the wait.
    message.end_us = std::min(message.end_us, main.back()->end_us);
    wait = wait || !clip_sound_in(s, message.end_us);
  }
  if (wait) {
    s.held_clip_messages.push_back(
        {.viewer = id, .message = message, .until = steady_now(s) + clip_sound_wait});
  }
  return wait;
}

// The viewer of this id, else the first in id order of this guest. A guest id is never
// empty, so GameStream players (no guest) are found by their own id only.
const viewer_state_t* find_viewer(const service_t& s, std::string_view id, bool by_guest) {
  if (auto it = s.viewers.find(id); it != s.viewers.end()) {
    return &it->second;
  }
  if (!by_guest || id.empty()) {
    return nullptr;
  }
  for (const auto& [key, viewer] : s.viewers) {
    if (viewer.info.guest_id == id) {
      return &viewer;
    }
  }
  return nullptr;
}

std::uint8_t reason_for(const service_t& s, const viewer_info_t& info) {
  if (!rewind_on(s, info)) {
    return static_cast<std::uint8_t>(reason_e::off);
  }
  if (s.gate != reason_e::none) {
    return static_cast<std::uint8_t>(s.gate);
  }
  if (s.yielded[0]) {
    return static_cast<std::uint8_t>(reason_e::encoder_busy);
  }
  if (s.memory_short) {
    return static_cast<std::uint8_t>(reason_e::memory);
  }
  return static_cast<std::uint8_t>(reason_e::none);
}

} // namespace

bool rewind_on(const service_t& s, const viewer_info_t& info) {
  return s.settings.seconds > 0 && info.may_rewind;
}

std::uint64_t floor_of(const service_t& s, const viewer_info_t& info) {
  const auto& setting = s.settings.before_join;
  if (info.owner || setting == "everyone" || (setting == "friends" && info.is_friend)) {
    return 0;
  }
  return info.joined_us;
}

bool clip_asks(const service_t& s, const viewer_info_t& info) {
  if (info.owner || info.skips_clip_approval) {
    return false;
  }
  if (!info.account.empty() && s.always_accounts.contains(info.account)) {
    return false;
  }
  if (s.settings.clips == "friends") {
    return !info.is_friend;
  }
  return true;
}

state_t build_state(const service_t& s, const viewer_state_t& viewer) {
  const auto& who = viewer.info;
  const auto& main = s.ring.chunks[0];
  const auto& low = s.ring.chunks[1];
  const bool on = rewind_on(s, who);
  const bool has_video = has_main_chunks(s);
  const bool clips_on = s.settings.clips != "off";
  const std::uint64_t floor = floor_of(s, who);

  state_t state;
  state.reason = reason_for(s, who);
  state.clip_max_seconds =
      static_cast<std::uint8_t>(std::clamp(s.settings.clip_max_seconds, 0, 255));
  state.epoch = s.epoch;
  state.range_start_us = has_video ? std::max(floor, main.front()->start_us) : floor;
  state.range_end_us = has_video ? main.back()->end_us : 0;
  state.floor_us = floor;
  state.main_height = static_cast<std::uint16_t>(has_video ? main.back()->height : 0);
  state.main_fps = static_cast<std::uint16_t>(s.plan.main.fps);
  state.main_kbps = static_cast<std::uint32_t>(std::max(s.plan.main.kbps, 0));
  state.low_height = static_cast<std::uint16_t>(low.empty() ? 0 : low.back()->height);
  state.low_fps = static_cast<std::uint16_t>(s.plan.low.fps);
  state.low_kbps = static_cast<std::uint32_t>(std::max(s.plan.low.kbps, 0));
  // The live clock is a plain read of the viewer's anchor, so it is asked under the lock.
  if (viewer.sink.live_clock) {
    std::tie(state.live_us, state.live_rtp) = viewer.sink.live_clock();
  }
  state.size_generation = s.size_generation;
  state.tier = tier_now(s);

  const auto reason = static_cast<reason_e>(state.reason);
  std::uint8_t flags = 0;
  if ((reason == reason_e::none || reason == reason_e::memory) && s.recording) {
    flags |= state_flag::recording;
  }
  if (on && has_video && !who.gamestream) {
    flags |= state_flag::may_rewind;
  }
  if (on && clips_on && has_video && who.may_clip) {
    flags |= state_flag::may_clip;
    if (clip_asks(s, who)) {
      flags |= state_flag::clip_asks;
    }
  }
  if (!s.audio_config.empty()) {
    flags |= state_flag::sound;
  }
  if (!low.empty()) {
    flags |= state_flag::low;
  }
  if (viewer.cleared) {
    flags |= state_flag::cleared;
  }
  if (on && s.cloud_possible && clips_on && who.may_clip && !who.account.empty()) {
    flags |= state_flag::may_cloud;
  }
  state.flags = flags;
  return state;
}

void queue_state(service_t& s, viewer_state_t& viewer, bool force, callbacks_t& callbacks) {
  auto state = build_state(s, viewer);
  if (viewer.info.gamestream) {
    // A player's state would otherwise change every time the range moves.
    state.range_start_us = 0;
    state.range_end_us = 0;
  }
  auto bytes = encode_state(state);
  const auto now = steady_now(s);
  const bool changed = bytes != viewer.last_state;
  const bool due = viewer.mode != mode_e::live && now - viewer.last_state_at > state_refresh;
  if (!force && !changed && !due) {
    return;
  }
  viewer.last_state = bytes;
  viewer.last_state_at = now;
  viewer.cleared = false;
  if (viewer.sink.message) {
    callbacks.push_back(
        [message = viewer.sink.message, bytes = std::move(bytes)] { message(bytes); });
  }
}

void set_mode(viewer_state_t& viewer, mode_e mode, callbacks_t& callbacks) {
  const bool was_live = viewer.mode == mode_e::live;
  const bool live = mode == mode_e::live;
  viewer.mode = mode;
  if (was_live == live) {
    return;
  }
  if (live) {
    viewer.fetches.clear();
    std::erase_if(viewer.outgoing, [](const outgoing_t& item) {
      return !item.keep_on_new_epoch && !item.keep_on_live;
    });
    viewer.sent_format.reset();
    viewer.last_fetch_us = 0;
  }
  if (viewer.sink.mode_changed) {
    callbacks.push_back([changed = viewer.sink.mode_changed, mode] { changed(mode); });
  }
}

void end_request(service_t& s, const std::string& request_id, clip_status_e code,
                 callbacks_t& callbacks) {
  auto it = s.requests.find(request_id);
  if (it == s.requests.end()) {
    return;
  }
  const auto& request = it->second;
  if (auto v = s.viewers.find(request.viewer); !request.viewer.empty() && v != s.viewers.end()) {
    clip_status_t status;
    status.status = static_cast<std::uint8_t>(code);
    status.tag = request.tag;
    std::copy_n(request.cloud_clip.begin(), std::min<std::size_t>(16, request.cloud_clip.size()),
                status.id.begin());
    queue_clip_status(v->second, status, callbacks);
    if (code == clip_status_e::denied) {
      v->second.declined = true;
      v->second.declined_at = steady_now(s);
    }
  }
  if (!request.cloud_clip.empty()) {
    std::string_view state = "failed";
    std::string_view reason;
    switch (code) {
    case clip_status_e::denied:
      state = "declined";
      break;
    case clip_status_e::expired:
      state = "expired";
      break;
    case clip_status_e::cleared:
      state = "cleared";
      break;
    case clip_status_e::removed:
      state = "removed";
      break;
    case clip_status_e::cancelled:
      reason = "cancelled";
      break;
    case clip_status_e::asking:
    case clip_status_e::allowed:
    case clip_status_e::ready:
    case clip_status_e::failed:
    case clip_status_e::not_allowed:
    case clip_status_e::part_ready:
    case clip_status_e::stored:
    case clip_status_e::over_quota:
      break; // failed
    }
    cloud_end(s, cloud_part_key(request.cloud_clip, request.part_index), state, reason);
  }
  s.requests.erase(it);
}

std::string cloud_part_key(std::string_view clip, std::uint32_t part_index) {
  return std::string{clip} + "/" + std::to_string(part_index);
}

std::string new_request_id() {
  std::array<std::uint8_t, 8> bytes{};
  random_bytes(bytes);
  return to_hex(bytes);
}

void attach_viewer_now(const viewer_info_t& viewer, viewer_sink_t sink) {
  auto& s = service();
  {
    std::lock_guard lg{s.mutex};
    load_settings(s);
    viewer_state_t fresh;
    fresh.info = viewer;
    fresh.sink = std::move(sink);
    fresh.last_pace = steady_now(s);
    s.viewers.insert_or_assign(viewer.id, std::move(fresh));
  }
  ensure_worker();
}

void update_viewer_now(const viewer_info_t& viewer) {
  auto& s = service();
  callbacks_t callbacks;
  {
    std::lock_guard lg{s.mutex};
    auto it = s.viewers.find(viewer.id);
    if (it == s.viewers.end()) {
      return;
    }
    auto& state = it->second;
    state.info = viewer;
    if (state.mode != mode_e::live && !rewind_possible(s, state.info)) {
      set_mode(state, mode_e::live, callbacks);
    }
    if (state.subscribed) {
      queue_state(s, state, false, callbacks);
    }
  }
  run_viewer_callbacks(callbacks);
}

void detach_viewer_now(const std::string& id) {
  auto& s = service();
  std::lock_guard lg{s.mutex};
  s.viewers.erase(id);
  std::erase_if(s.held_clip_messages,
                [&](const held_clip_message_t& held) { return held.viewer == id; });
  // The host may still be looking at the request: the log and the clip list say where it went.
  std::erase_if(s.requests, [&](const auto& entry) {
    const auto& request = entry.second;
    if (request.viewer != id) {
      return false;
    }
    const std::string who = request.name.empty() ? std::string{"A viewer"} : request.name;
    TF_LOG(info) << "Rewind: " << who << " left; their clip request ends unanswered";
    s.last_clip_error = who + " left before their clip request was answered.";
    return true;
  });
}

void page_message_now(const std::string& id, std::span<const std::uint8_t> bytes) {
  auto message = parse_page_message(bytes);
  if (!message) {
    return;
  }
  auto& s = service();
  callbacks_t callbacks;
  {
    std::lock_guard lg{s.mutex};
    auto it = s.viewers.find(id);
    if (it == s.viewers.end() || hold_clip_message(s, id, *message)) {
      return;
    }
    handle_page(s, it->second, *message, callbacks);
  }
  run_viewer_callbacks(callbacks);
}

std::optional<std::pair<mode_e, std::uint64_t>> viewer_position(std::string_view id) {
  auto& s = service();
  std::lock_guard lg{s.mutex};
  const auto* viewer = find_viewer(s, id, true);
  if (!viewer || viewer->mode == mode_e::live) {
    return std::nullopt;
  }
  std::uint64_t behind_ms = 0;
  if (has_main_chunks(s)) {
    const auto end = s.ring.chunks[0].back()->end_us;
    if (end > viewer->position_us) {
      behind_ms = (end - viewer->position_us) / 1000;
    }
  }
  return std::pair{viewer->mode, behind_ms};
}

bool may_view(std::string_view member_key, std::uint64_t t_us) {
  constexpr std::string_view prefix = "browser:";
  if (!member_key.starts_with(prefix)) {
    return false;
  }
  const auto guest = member_key.substr(prefix.size());
  auto& s = service();
  std::lock_guard lg{s.mutex};
  load_settings(s);
  if (guest.empty()) {
    return false;
  }
  const viewer_state_t* viewer = nullptr;
  for (const auto& [key, candidate] : s.viewers) {
    if (candidate.info.guest_id == guest) {
      viewer = &candidate;
      break;
    }
  }
  if (!viewer || !rewind_possible(s, viewer->info) || t_us < floor_of(s, viewer->info) ||
      !has_main_chunks(s)) {
    return false;
  }
  const auto& main = s.ring.chunks[0];
  if (t_us < main.front()->start_us || t_us >= main.back()->end_us) {
    return false;
  }
  const auto gaps = s.ring.gaps();
  return std::none_of(gaps.begin(), gaps.end(),
                      [&](const auto& gap) { return t_us >= gap.first && t_us < gap.second; });
}

void hand_on_clip_messages(service_t& s, callbacks_t& callbacks) {
  const auto now = steady_now(s);
  std::set<std::string, std::less<>> waiting;
  auto& held = s.held_clip_messages;
  for (auto it = held.begin(); it != held.end();) {
    if (waiting.contains(it->viewer) ||
        (it->message.kind == 2 && now < it->until && !clip_sound_in(s, it->message.end_us))) {
      waiting.insert(it->viewer);
      ++it;
      continue;
    }
    const auto entry = std::move(*it);
    it = held.erase(it);
    if (const auto viewer = s.viewers.find(entry.viewer); viewer != s.viewers.end()) {
      handle_page(s, viewer->second, entry.message, callbacks);
    }
  }
}

void serve_coach() {
  coach::set_rewind_hooks(
      [] { return current_epoch(); },
      [](const std::string& key, std::uint64_t t_us) { return may_view(key, t_us); });
}

} // namespace rewind_track
