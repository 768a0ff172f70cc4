// Clip holds, the clip list and deletion.
#include "rewind_service/rewind_clip_list.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "guest/link_addresses.h"
#include "guest_links/link_supervisor.h"
#include "rewind_service/rewind_clips.h"
#include "rewind_service/rewind_cloud.h"
#include "rewind_service/rewind_status.h"

namespace rewind_track {
namespace {

constexpr auto clip_hold_length = std::chrono::seconds{300};

std::shared_ptr<clip_t> listed_clip(const service_t& s, std::string_view id) {
  const auto found = std::find_if(s.clips.begin(), s.clips.end(),
                                  [&](const auto& clip) { return clip->id == id; });
  return found == s.clips.end() ? nullptr : *found;
}

} // namespace

double memory_mb(std::uint64_t bytes) {
  return std::round(static_cast<double>(bytes) / 100'000.0) / 10.0;
}

void release_bytes(clip_t& clip) {
  if (clip.readers > 0) {
    // Work outside the mutex still reads these bytes: the clip reads as released now, the
    // bytes go when that work is done.
    for (auto* bytes : {&clip.mp4, &clip.keyframe_bytes}) {
      if (bytes->data != nullptr) {
        clip.retired.push_back(std::move(*bytes));
      }
    }
  }
  clip.mp4 = secure_buffer_t{};
  clip.keyframe_bytes = secure_buffer_t{};
  std::vector<frame_ref_t>{}.swap(clip.keyframes);
  std::vector<rewind_mp4::sample_ref_t>{}.swap(clip.layout.video);
  std::vector<rewind_mp4::sample_ref_t>{}.swap(clip.layout.audio);
  clip.layout.end_us = 0;
}

void unpin_clip(clip_t& clip) {
  if (clip.readers > 0 && --clip.readers == 0) {
    clip.retired.clear();
  }
}

void end_hold(clip_t& clip, steady_time_t now) {
  if (!clip.held || now < clip.hold_until) {
    return;
  }
  clip.held = false;
  if (!clip.file.empty()) {
    release_bytes(clip);
  }
}

std::optional<nlohmann::json> hold_clip(std::string_view id, bool hold, std::string& error) {
  auto& s = service();
  std::lock_guard lock{s.mutex};
  const auto clip = listed_clip(s, id);
  if (!clip) {
    error = "No such clip";
    return std::nullopt;
  }
  const auto now = steady_now(s);
  end_hold(*clip, now);
  if (hold) {
    if (clip->mp4.size == 0) {
      error = "This clip's memory has expired; its saved file is unchanged";
      return std::nullopt;
    }
    if (!clip->held) {
      clip->held = true;
      clip->hold_until = now + clip_hold_length;
    }
  } else {
    clip->held = false;
    if (!clip->file.empty()) {
      release_bytes(*clip);
    }
  }
  return clip_json(s, *clip);
}

bool delete_clip(std::string_view id, std::string_view requester) {
  auto& s = service();
  std::lock_guard lock{s.mutex};
  const auto found = std::find_if(s.clips.begin(), s.clips.end(),
                                  [&](const auto& clip) { return clip->id == id; });
  if (found == s.clips.end()) {
    return false;
  }
  // A player lets go of the clips it asked for once it has them, or the little memory clips
  // may use stays taken, and of the cuts it made; the host's cuts are the host's, and so is a
  // clip once the host saved it.
  const auto& clip = **found;
  const bool asked = clip.source.empty() && clip.file.empty();
  if (!requester.empty() &&
      (clip.requester != requester || !(clip.trimmed_by_requester || asked))) {
    return false;
  }
  s.clips.erase(found);
  return true;
}

nlohmann::json clips_json() {
  // The link has a lock of its own, never taken under the service's.
  const auto origin = link_client::server_origin(link_client::status().public_url);
  auto& s = service();
  std::lock_guard lock{s.mutex};
  load_settings(s);
  auto clips = nlohmann::json::array();
  for (auto it = s.clips.rbegin(); it != s.clips.rend(); ++it) {
    clips.push_back(clip_json(s, **it));
  }
  const auto& chunks = s.ring.chunks[0];
  std::uint64_t available_ms = 0;
  if (!chunks.empty()) {
    const auto oldest =
        std::find_if(chunks.begin(), chunks.end(), [](const auto& chunk) { return chunk->closed; });
    const auto newest = std::find_if(chunks.rbegin(), chunks.rend(),
                                     [](const auto& chunk) { return chunk->closed; });
    if (oldest != chunks.end() && (*newest)->end_us > (*oldest)->start_us) {
      available_ms = ((*newest)->end_us - (*oldest)->start_us) / 1000;
    }
  }
  auto cloud = nlohmann::json::array();
  for (const auto& [key, part] : s.cloud_parts) {
    const auto [sent_kib, total_kib] = cloud_progress(*part);
    cloud.push_back({{"clip", part->clip},
                     {"part", part->part},
                     {"state", "uploading"},
                     {"name", part->name},
                     {"approved_by", part->approved_by},
                     {"duration_ms", part->duration_ms},
                     {"uploaded_kib", sent_kib},
                     {"total_kib", total_kib},
                     {"url", origin ? nlohmann::json(*origin + "/c/" + part->clip) : nullptr}});
  }
  return {
      {"clips", std::move(clips)},
      {"cloud", std::move(cloud)},
      {"dir", s.settings.clip_dir},
      {"save_local", s.settings.save_local},
      {"max_seconds", std::max(s.settings.seconds, 60)},
      {"available_ms", available_ms},
      {"memory_mb", memory_mb(clip_bytes(s))},
      {"last_error", s.last_clip_error},
      {"cloud_available", s.cloud_possible},
  };
}

} // namespace rewind_track
