// Building a cloud clip part from a frozen request: its two MP4s, poster and sprite, copied
// into locked memory with their description, within the memory cap.
#include <algorithm>
#include <optional>
#include <vector>

#include "core/logging.h"
#include "rewind/service/rewind_clips.h"
#include "rewind/service/rewind_cloud.h"
#include "rewind/service/rewind_cloud_pictures.h"

namespace rewind_track {
namespace {

constexpr int sprite_cols = 10;
constexpr int sprite_every_ms = 500;
constexpr int sprite_w = 160;
constexpr int sprite_h = 90;

std::span<const std::uint8_t> part_first_frame(const chunk_t& chunk) {
  if (chunk.frames.empty()) {
    return {};
  }
  const auto& frame = chunk.frames.front();
  if (std::size_t{frame.offset} + frame.size > chunk.data.size) {
    return {};
  }
  return {chunk.data.data + frame.offset, frame.size};
}

// The main chunk whose start is nearest the middle of the asked span; the earliest on a tie.
const chunk_t& poster_chunk(const request_t& request) {
  const std::uint64_t middle = request.start_us + (request.end_us - request.start_us) / 2;
  const chunk_t* best = request.chunks.front().get();
  auto distance = [&](const chunk_t& c) {
    return c.start_us > middle ? c.start_us - middle : middle - c.start_us;
  };
  for (const auto& chunk : request.chunks) {
    if (distance(*chunk) < distance(*best)) {
      best = chunk.get();
    }
  }
  return *best;
}

std::optional<cloud_picture_t> make_sprite(const request_t& request, std::uint64_t first_main,
                                           std::uint32_t duration_ms) {
  const auto& chunks = request.low_chunks.empty() ? request.chunks : request.low_chunks;
  std::vector<cloud_keyframe_t> keyframes;
  for (const auto& chunk : chunks) {
    if (!chunk->frames.empty() && chunk->frames.front().key) {
      if (const auto bytes = part_first_frame(*chunk); !bytes.empty()) {
        keyframes.push_back({.time_us = chunk->frames.front().pts_us, .bytes = bytes});
      }
    }
  }
  if (keyframes.empty()) {
    return std::nullopt;
  }
  const auto& first = *chunks.front();
  return cloud_sprite(first.sps, first.pps, keyframes, std::max(request.start_us, first_main),
                      first_main + std::uint64_t{duration_ms} * 1000);
}

nlohmann::json video_meta(const request_t& request, const chunk_t& first,
                          const rendition_plan_t& plan, bool sound, std::uint64_t first_us) {
  return {{"width", first.width},
          {"height", first.height},
          {"fps", plan.fps},
          {"kbps", 0},
          {"codecs", codecs_of(first, sound)},
          {"lead_ms", request.start_us > first_us ? (request.start_us - first_us) / 1000 : 0}};
}

void part_wipe_picture(std::optional<cloud_picture_t>& picture) {
  if (picture) {
    rewind_track::wipe(picture->bytes);
  }
}

void part_release_frozen(request_t& request) {
  request.chunks.clear();
  request.low_chunks.clear();
  request.audio.clear();
  request.audio_bytes = secure_buffer_t{};
}

} // namespace

bool build_cloud_part(service_t& s, request_t& request, std::string_view approved_by,
                      bool with_sound, callbacks_t& callbacks) {
  const auto key = cloud_key(request.cloud_clip, static_cast<int>(request.part_index));
  auto part = std::make_shared<cloud_part_t>();
  part->clip = request.cloud_clip;
  part->part = static_cast<std::int32_t>(request.part_index);
  part->request = request.id;
  part->viewer = request.viewer;
  part->requester = request.account;
  part->name = request.name;
  part->tag = request.tag;
  part->approved_by = std::string{approved_by};
  part->sound = with_sound && !request.audio_config.empty();
  part->tier = tier_name(tier_now(s));
  part->start_us = request.start_us;
  part->end_us = request.end_us;
  part->last_activity = steady_now(s);

  auto fail = [&](std::string_view reason) {
    TF_LOG(warning) << "Rewind: cloud clip part " << key << " failed: " << reason;
    cloud_status_to(s, *part, clip_status_e::failed, 0, 0, callbacks);
    cloud_end(s, key, "failed", reason);
    return false;
  };

  std::uint32_t main_ms = 0;
  std::uint64_t first_main = 0;
  auto main = mux_frozen(request, request.chunks, part->sound, main_ms, first_main, nullptr);
  if (main.empty()) {
    return fail("out_of_range");
  }
  std::uint32_t low_ms = 0;
  std::uint64_t first_low = 0;
  auto low = mux_frozen(request, request.low_chunks, part->sound, low_ms, first_low, nullptr);
  part->duration_ms = main_ms;

  const auto& poster_from = poster_chunk(request);
  auto poster = cloud_poster(poster_from.sps, poster_from.pps, part_first_frame(poster_from));
  auto sprite = make_sprite(request, first_main, main_ms);

  const std::uint64_t need = main.size() + low.size() + (poster ? poster->bytes.size() : 0) +
                             (sprite ? sprite->bytes.size() : 0);
  if (need + cloud_bytes(s) > cloud_memory_cap) {
    rewind_track::wipe(main);
    rewind_track::wipe(low);
    part_wipe_picture(poster);
    part_wipe_picture(sprite);
    return fail("busy");
  }

  bool failed = false;
  nlohmann::json files = nlohmann::json::object();
  auto add = [&](std::string name, std::vector<std::uint8_t>& bytes, std::string_view type,
                 nlohmann::json meta) {
    auto file = locked_file(bytes, type);
    rewind_track::wipe(bytes);
    if (!file) {
      failed = true;
      return;
    }
    meta["bytes"] = file->bytes.size;
    meta["sha256"] = file->sha256;
    files[name.substr(0, name.find('.'))] = std::move(meta);
    part->files.emplace(std::move(name), std::move(file));
  };
  const auto& main_first = *request.chunks.front();
  add("main.mp4", main, "video/mp4",
      video_meta(request, main_first, s.plan.main, part->sound, first_main));
  if (!low.empty()) {
    add("low.mp4", low, "video/mp4",
        video_meta(request, *request.low_chunks.front(), s.plan.low, part->sound, first_low));
  }
  if (poster) {
    add("poster.jpg", poster->bytes, "image/jpeg",
        {{"width", poster->width}, {"height", poster->height}});
  }
  if (sprite) {
    add("sprite.jpg", sprite->bytes, "image/jpeg",
        {{"cols", sprite_cols},
         {"every_ms", sprite_every_ms},
         {"w", sprite_w},
         {"h", sprite_h},
         {"count", sprite->count}});
  }
  if (failed) {
    part->files.clear();
    return fail("busy");
  }
  auto kbps = [](const nlohmann::json& meta, std::uint32_t ms) {
    return ms > 0 ? meta["bytes"].get<std::uint64_t>() * 8 / ms : 0;
  };
  files["main"]["kbps"] = kbps(files["main"], main_ms);
  if (files.contains("low")) {
    files["low"]["kbps"] = kbps(files["low"], low_ms);
  }
  part->json = std::move(files);
  part_release_frozen(request);

  const auto [sent_kib, total_kib] = cloud_progress(*part);
  cloud_status_to(s, *part, clip_status_e::part_ready, sent_kib, total_kib, callbacks);
  part->last_notify = steady_now(s);
  TF_LOG(info) << "Rewind: cloud clip part " << key << " ready (" << total_kib << " KiB, "
               << approved_by << ")";
  s.cloud_ended.erase(key);
  s.cloud_parts.insert_or_assign(key, std::move(part));
  s.cloud_changed = true;
  return true;
}

} // namespace rewind_track
