// A viewer's clip request: the rights, the limits, the range and the approval.
#include "rewind_service/rewind_viewers.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "core/logging.h"
#include "guest/cloud_ticket.h"
#include "rewind_service/rewind_clips.h"
#include "rewind_service/rewind_cloud.h"
#include "rewind_service/rewind_keep.h"

namespace rewind_track {
namespace {

using namespace std::chrono_literals;

// Just under 30 seconds after a decline the viewer is still refused.
constexpr auto decline_block = 29'999'999'999ns;
constexpr auto asks_window = 600s;
constexpr std::size_t asks_max = 3;
constexpr std::uint8_t cloud_parts_max = 5;
constexpr std::uint8_t audience_max = 2;

// The cloud clip id: the text up to the first NUL of its 16 bytes.
std::string cloud_id_of(const page_message_t& message) {
  const auto& raw = message.cloud_clip;
  const auto end = std::find(raw.begin(), raw.end(), std::uint8_t{0});
  return {raw.begin(), end};
}

void reply_clip(viewer_state_t& viewer, clip_status_e code, std::uint16_t tag,
                const std::string& cloud_clip, callbacks_t& callbacks) {
  clip_status_t status;
  status.status = static_cast<std::uint8_t>(code);
  status.tag = tag;
  std::copy_n(cloud_clip.begin(), std::min<std::size_t>(status.id.size(), cloud_clip.size()),
              status.id.begin());
  queue_clip_status(viewer, status, callbacks);
}

bool clip_busy(const service_t& s, const viewer_state_t& viewer, bool cloud,
               const std::string& cloud_clip, std::uint32_t part_index) {
  for (const auto& [key, request] : s.requests) {
    if (request.viewer == viewer.info.id) {
      return true;
    }
    if (cloud && request.cloud_clip == cloud_clip && request.part_index == part_index) {
      return true;
    }
  }
  return cloud && cloud_part_exists(s, cloud_clip, part_index);
}

// Narrows the asked range to what the viewer may have: the recording, its floor and the
// longest clip. end is never before 0; start never below 0.
void narrow_clip_range(const service_t& s, const viewer_state_t& viewer, request_t& request) {
  const auto& main = s.ring.chunks[0];
  const std::uint64_t newest = main.empty() ? 0 : main.back()->end_us;
  const std::uint64_t oldest = main.empty() ? 0 : main.front()->start_us;
  const std::uint64_t end = std::min(newest, request.end_us);
  // No longer than what fits beside the recording, as the host's own clips.
  const int fits = std::max(longest_clip_seconds(s), shortest_clip_seconds);
  const std::uint64_t longest =
      static_cast<std::uint64_t>(std::clamp(s.settings.clip_max_seconds, 0, fits)) * 1'000'000;
  const std::uint64_t earliest = end > longest ? end - longest : 0;
  request.start_us = std::max({floor_of(s, viewer.info), oldest, request.start_us, earliest});
  request.end_us = end;
}

} // namespace

void handle_clip_request(service_t& s, viewer_state_t& viewer, const page_message_t& message,
                         callbacks_t& callbacks) {
  const auto& who = viewer.info;
  const bool cloud = (message.flags & rewind_proto::clip_flag::cloud) != 0;
  const std::string cloud_clip = cloud ? cloud_id_of(message) : std::string{};
  const std::uint16_t tag = message.tag;
  auto answer = [&](clip_status_e code) { reply_clip(viewer, code, tag, cloud_clip, callbacks); };

  if (!rewind_on(s, who) || s.settings.clips == "off" || !who.may_clip) {
    return answer(clip_status_e::not_allowed);
  }
  if (cloud &&
      (!s.cloud_possible || who.account.empty() || !cloud_ticket::valid_clip_id(cloud_clip) ||
       message.part_index >= cloud_parts_max)) {
    return answer(clip_status_e::not_allowed);
  }
  if (message.clip_epoch != s.epoch) {
    return answer(clip_status_e::cleared);
  }
  const auto now = steady_now(s);
  if (viewer.declined && now - viewer.declined_at <= decline_block) {
    return answer(clip_status_e::denied);
  }
  std::erase_if(viewer.clip_asks_at, [&](steady_time_t at) { return now - at > asks_window; });
  if (clip_busy(s, viewer, cloud, cloud_clip, message.part_index) ||
      viewer.clip_asks_at.size() >= asks_max) {
    return answer(clip_status_e::failed);
  }
  viewer.clip_asks_at.push_back(now);
  if (!cloud) {
    if (const auto why = no_clip_reason(s)) {
      TF_LOG(info) << "Rewind: no clip for " << who.name << ": " << *why;
      return answer(clip_status_e::failed);
    }
  }

  request_t request;
  request.id = new_request_id();
  request.viewer = who.id;
  request.guest_id = who.guest_id;
  request.name = who.name;
  request.tag = tag;
  request.created = now;
  request.start_us = message.start_us;
  request.end_us = message.end_us;
  if (cloud) {
    request.cloud_clip = cloud_clip;
    request.part_index = message.part_index;
    request.audience = std::min(message.audience, audience_max);
    request.expire_days = message.expire_days;
    request.account = who.account;
  }
  narrow_clip_range(s, viewer, request);
  if (request.end_us > request.start_us) {
    freeze(s, request, floor_of(s, who));
  }
  if (request.end_us <= request.start_us || request.chunks.empty()) {
    answer(clip_status_e::failed);
    if (cloud) {
      cloud_end(s, cloud_part_key(cloud_clip, request.part_index), "failed", "out_of_range");
    }
    return;
  }

  const bool asks = clip_asks(s, who);
  const auto length_ms = (request.end_us - request.start_us) / 1000;
  if (cloud) {
    freeze_low(s, request, floor_of(s, who));
    if (!asks) {
      build_cloud_part(s, request, who.owner ? "owner" : "always", true, callbacks);
      return;
    }
    answer(clip_status_e::asking);
    TF_LOG(info) << "Rewind: " << who.name << " asks to share a cloud clip (" << length_ms
                 << " ms)";
  } else if (asks) {
    answer(clip_status_e::asking);
    TF_LOG(info) << "Rewind: " << who.name << " asks for a clip (" << length_ms << " ms)";
  } else {
    answer(clip_status_e::allowed);
    complete_request(s, request, callbacks);
    return;
  }
  auto key = request.id;
  s.requests.insert_or_assign(std::move(key), std::move(request));
}

} // namespace rewind_track
