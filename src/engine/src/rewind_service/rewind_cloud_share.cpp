// The host's own cloud clip parts.
#include "rewind_service/rewind_cloud_share.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "core/utility.h"
#include "guest/cloud_ticket.h"
#include "guest_links/link_supervisor.h"
#include "rewind_service/rewind_clip_list.h"
#include "rewind_service/rewind_clips.h"
#include "rewind_service/rewind_cloud.h"
#include "rewind_service/rewind_cloud_pictures.h"

namespace rewind_track {
namespace {

const std::string bad_key_text = "cloud_clip must be a clip id and part_index 0-4";
const std::string offline_text = "Clip links need the Kestrove link online";
const std::string sharing_text = "This part is already being shared";
const std::string nothing_text = "Nothing recorded yet";
const std::string busy_text =
    "Clips waiting to upload fill the memory set aside for them. Try again in a minute.";
const std::string share_full_text = "Clips waiting to upload fill the memory set aside for them";
const std::string not_cut_text = "Nothing could be cut";
const std::string not_held_text = "This clip is no longer held in memory";
const std::string no_keyframes_text = "This clip has no thumbnail keyframes";
const std::string no_preview_text = "This clip's preview could not be decoded";
const std::string no_locked_text = "This computer has no locked memory to spare for sharing";

bool valid_part_key(std::string_view clip, int part_index) {
  return cloud_ticket::valid_clip_id(clip) &&
         static_cast<unsigned>(part_index) < static_cast<unsigned>(cloud_parts_per_clip);
}

bool part_shared_already(const service_t& s, std::string_view key) {
  return s.cloud_parts.contains(key) || s.cloud_building.contains(key) || cloud_asking(s, key);
}

std::string new_part_request_id() {
  std::array<std::uint8_t, 8> bytes{};
  random_bytes(bytes);
  return to_hex(bytes);
}

nlohmann::json ready_json(const cloud_part_t& part) {
  return {{"request", part.request},
          {"clip", part.clip},
          {"part", part.part},
          {"state", "ready"},
          {"duration_ms", part.duration_ms},
          {"total_kib", cloud_progress(part).second}};
}

void run_share_callbacks(callbacks_t& callbacks) {
  for (auto& callback : callbacks) {
    callback();
  }
}

std::span<const std::uint8_t> keyframe_bytes(const clip_t& clip, const frame_ref_t& frame) {
  if (std::size_t{frame.offset} + frame.size > clip.keyframe_bytes.size) {
    return {};
  }
  return {clip.keyframe_bytes.data + frame.offset, frame.size};
}

// The key frame nearest the clip's middle; the earliest on a tie.
const frame_ref_t& middle_keyframe(const clip_t& clip) {
  const std::uint64_t middle = std::uint64_t{clip.duration_ms} * 500;
  const frame_ref_t* best = &clip.keyframes.front();
  auto distance = [&](const frame_ref_t& f) {
    return f.pts_us > middle ? f.pts_us - middle : middle - f.pts_us;
  };
  for (const auto& frame : clip.keyframes) {
    if (distance(frame) < distance(*best)) {
      best = &frame;
    }
  }
  return *best;
}

} // namespace

std::optional<nlohmann::json> take_cloud_clip(int seconds, std::string_view clip, int part_index,
                                              std::string_view account, std::string& error) {
  ensure_worker();
  auto& s = service();
  callbacks_t callbacks;
  std::optional<nlohmann::json> out;
  const auto key = cloud_key(clip, part_index);
  {
    std::unique_lock lock{s.mutex};
    load_settings(s);
    const auto refused = [&] {
      if (!valid_part_key(clip, part_index)) {
        error = bad_key_text;
      } else if (!s.cloud_possible) {
        error = offline_text;
      } else if (part_shared_already(s, key)) {
        error = sharing_text;
      } else if (s.ring.chunks[0].empty()) {
        error = nothing_recorded_text(s);
      } else {
        return false;
      }
      return true;
    };
    if (refused()) {
      return std::nullopt;
    }
    const std::uint64_t end = s.ring.chunks[0].back()->end_us;
    wait_for_clip_sound(s, lock, end);
    // Meanwhile the link may have gone, this part begun to be shared or the recording started
    // over.
    if (refused()) {
      return std::nullopt;
    }
    const std::uint64_t span_us =
        static_cast<std::uint64_t>(std::clamp(seconds, 10, 60)) * 1'000'000;
    request_t request;
    request.id = new_part_request_id();
    request.name = config::nvhttp.brindlow_name;
    request.cloud_clip = std::string{clip};
    request.part_index = static_cast<std::uint32_t>(part_index);
    request.account = std::string{account};
    request.start_us = end > span_us ? end - span_us : 0;
    request.end_us = end;
    request.created = steady_now(s);
    freeze(s, request, 0);
    if (request.chunks.empty()) {
      error = nothing_text;
      return std::nullopt;
    }
    freeze_low(s, request, 0);
    build_cloud_part(s, request, "owner", true, callbacks);
  }
  // The part's files are made by one of these, outside the mutex.
  run_share_callbacks(callbacks);
  std::lock_guard lock{s.mutex};
  if (const auto part = cloud_ready(s, key)) {
    out = ready_json(*part);
  } else {
    const auto ended = s.cloud_ended.find(key);
    error =
        ended != s.cloud_ended.end() && ended->second.reason == "busy" ? busy_text : not_cut_text;
  }
  return out;
}

std::optional<nlohmann::json> share_clip(std::string_view clip_id, std::string_view clip,
                                         int part_index, std::string_view account,
                                         std::string& error) {
  ensure_worker();
  auto& s = service();
  std::unique_lock lock{s.mutex};
  load_settings(s);
  if (!valid_part_key(clip, part_index)) {
    error = bad_key_text;
    return std::nullopt;
  }
  const auto link = link_client::status();
  if (link.state != link_client::state_e::online || link.host.empty() || link.cloud_key.empty()) {
    error = offline_text;
    return std::nullopt;
  }
  return share_held_clip(s, lock, clip_id, clip, part_index, account, error);
}

std::optional<nlohmann::json> share_held_clip(service_t& s, std::unique_lock<std::mutex>& lock,
                                              std::string_view clip_id, std::string_view clip,
                                              int part_index, std::string_view account,
                                              std::string& error) {
  if (!valid_part_key(clip, part_index)) {
    error = bad_key_text;
    return std::nullopt;
  }
  const auto found = std::find_if(s.clips.begin(), s.clips.end(),
                                  [&](const auto& held) { return held->id == clip_id; });
  if (found != s.clips.end()) {
    end_hold(**found, steady_now(s));
  }
  if (found == s.clips.end() || (*found)->mp4.size == 0) {
    error = not_held_text;
    return std::nullopt;
  }
  const auto held = *found;
  const auto key = cloud_key(clip, part_index);
  if (part_shared_already(s, key)) {
    error = sharing_text;
    return std::nullopt;
  }
  if (cloud_bytes(s) + held->mp4.size > cloud_memory_cap) {
    error = share_full_text;
    return std::nullopt;
  }
  if (held->keyframes.empty()) {
    error = no_keyframes_text;
    return std::nullopt;
  }
  // What the pictures and the copy read, taken now: the clip stays pinned meanwhile, so a
  // release of its memory waits for them, and the key counts as shared.
  std::vector<cloud_keyframe_t> keyframes;
  for (const auto& frame : held->keyframes) {
    keyframes.push_back({.time_us = frame.pts_us, .bytes = keyframe_bytes(*held, frame)});
  }
  const auto poster_frame = keyframe_bytes(*held, middle_keyframe(*held));
  const std::span<const std::uint8_t> mp4{held->mp4.data, held->mp4.size};
  const std::uint64_t span_us = std::uint64_t{held->duration_ms} * 1000;
  ++held->readers;
  s.cloud_building.insert_or_assign(
      key, cloud_building_t{.start_us = 0, .end_us = span_us, .account = std::string{account}});
  auto undo = util::fail_guard([&] {
    std::lock_guard relock{s.mutex};
    unpin_clip(*held);
    s.cloud_building.erase(key);
  });
  lock.unlock();

  // The record's parameter sets never change once it is made.
  auto poster = cloud_poster(held->sps, held->pps, poster_frame);
  auto sprite = poster ? cloud_sprite(held->sps, held->pps, keyframes, 0, span_us) : std::nullopt;
  std::shared_ptr<const cloud_file_t> main_file;
  if (poster && sprite) {
    main_file = locked_file(mp4, "video/mp4");
  }

  undo.disable();
  lock.lock();
  unpin_clip(*held);
  s.cloud_building.erase(key);
  auto drop_pictures = [&] {
    for (auto* picture : {&poster, &sprite}) {
      if (*picture) {
        rewind_track::wipe((*picture)->bytes);
      }
    }
  };
  if (!poster || !sprite) {
    drop_pictures();
    error = no_preview_text;
    return std::nullopt;
  }
  if (cloud_bytes(s) + mp4.size() + poster->bytes.size() + sprite->bytes.size() >
      cloud_memory_cap) {
    drop_pictures();
    error = share_full_text;
    return std::nullopt;
  }
  auto poster_file = locked_file(poster->bytes, "image/jpeg");
  auto sprite_file = locked_file(sprite->bytes, "image/jpeg");
  const nlohmann::json poster_meta = {{"width", poster->width}, {"height", poster->height}};
  const auto tiles = sprite->count;
  drop_pictures();
  if (!poster_file || !sprite_file || !main_file) {
    error = no_locked_text;
    return std::nullopt;
  }

  auto part = std::make_shared<cloud_part_t>();
  part->clip = std::string{clip};
  part->part = part_index;
  part->request = new_part_request_id();
  part->requester = std::string{account};
  part->name = config::nvhttp.brindlow_name;
  part->approved_by = "owner";
  part->sound = held->has_sound;
  part->tier = tier_name(tier_now(s));
  part->start_us = 0;
  part->end_us = span_us;
  part->duration_ms = held->duration_ms;
  part->last_activity = steady_now(s);
  nlohmann::json files = nlohmann::json::object();
  files["main"] = {{"bytes", main_file->bytes.size},
                   {"sha256", main_file->sha256},
                   {"width", held->width},
                   {"height", held->height},
                   {"fps", held->fps},
                   {"kbps", held->duration_ms > 0 ? held->bytes * 8 / held->duration_ms : 0},
                   {"codecs", held->codecs},
                   {"lead_ms", 0}};
  files["poster"] = poster_meta;
  files["poster"]["bytes"] = poster_file->bytes.size;
  files["poster"]["sha256"] = poster_file->sha256;
  files["sprite"] = {{"bytes", sprite_file->bytes.size},
                     {"sha256", sprite_file->sha256},
                     {"cols", 10},
                     {"every_ms", 500},
                     {"w", 160},
                     {"h", 90},
                     {"count", tiles}};
  part->json = std::move(files);
  part->files.emplace("main.mp4", std::move(main_file));
  part->files.emplace("poster.jpg", std::move(poster_file));
  part->files.emplace("sprite.jpg", std::move(sprite_file));
  auto result = ready_json(*part);
  s.cloud_ended.erase(key);
  s.cloud_parts.insert_or_assign(key, std::move(part));
  s.cloud_changed = true;
  return result;
}

} // namespace rewind_track
