// Building a cloud clip part from a frozen request: its two MP4s, written into locked memory,
// its poster and sprite, with their description, within the memory cap. What the part needs
// is taken under the service mutex (the frozen chunks stay alive through their shared
// references); the writing, the digests and the pictures, which take up to a second, are made
// after it is released, so recording and viewers never wait for them.
#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "core/logging.h"
#include "core/utility.h"
#include "rewind_service/rewind_clips.h"
#include "rewind_service/rewind_cloud.h"
#include "rewind_service/rewind_cloud_pictures.h"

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

// The key frames a sprite is made from: the first frame of each chunk of the low rendition
// when there is one, else of the main one.
std::vector<cloud_keyframe_t> sprite_keyframes(const request_t& request) {
  const auto& chunks = request.low_chunks.empty() ? request.chunks : request.low_chunks;
  std::vector<cloud_keyframe_t> keyframes;
  for (const auto& chunk : chunks) {
    if (!chunk->frames.empty() && chunk->frames.front().key) {
      if (const auto bytes = part_first_frame(*chunk); !bytes.empty()) {
        keyframes.push_back({.time_us = chunk->frames.front().pts_us, .bytes = bytes});
      }
    }
  }
  return keyframes;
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

// Whether the writer will take the samples: pictures with parameter sets it can read.
bool part_writable(const std::optional<frozen_samples_t>& samples) {
  return samples && !samples->info.pps.empty() && rewind_mp4::parse_sps(samples->info.sps);
}

// A part on its way: what was taken under the mutex, then the files made from it outside.
struct cloud_build_t {
  std::string key;
  request_t request; // holds the frozen chunks and sound alive
  std::shared_ptr<cloud_part_t> part;
  std::string approved_by;
  frozen_samples_t main;
  std::optional<frozen_samples_t> low;
  nlohmann::json main_meta;
  nlohmann::json low_meta;
  std::vector<std::uint8_t> poster_sps;
  std::vector<std::uint8_t> poster_pps;
  std::span<const std::uint8_t> poster_frame;
  std::vector<std::uint8_t> sprite_sps;
  std::vector<std::uint8_t> sprite_pps;
  std::vector<cloud_keyframe_t> sprite_frames;
  std::uint64_t sprite_start_us = 0;
  std::uint64_t sprite_end_us = 0;

  std::shared_ptr<const cloud_file_t> main_file;
  std::shared_ptr<const cloud_file_t> low_file;
  bool files_failed = false;
  std::optional<cloud_picture_t> poster;
  std::optional<cloud_picture_t> sprite;
};

// A written MP4 in locked memory with its digest; null when the memory could not be had.
std::shared_ptr<const cloud_file_t> part_mp4(const frozen_samples_t& samples) {
  const auto file = rewind_mp4::progressive_t::plan(samples.info, samples.video, samples.end_us,
                                                    samples.audio);
  secure_buffer_t bytes;
  if (!file || !write_locked(*file, bytes)) {
    return nullptr;
  }
  return locked_file_of(std::move(bytes), "video/mp4");
}

// Outside the mutex: the files and pictures.
void make_part_files(cloud_build_t& build) {
  build.main_file = part_mp4(build.main);
  build.files_failed = !build.main_file;
  if (build.low) {
    build.low_file = part_mp4(*build.low);
    build.files_failed = build.files_failed || !build.low_file;
  }
  build.poster = cloud_poster(build.poster_sps, build.poster_pps, build.poster_frame);
  if (!build.sprite_frames.empty()) {
    build.sprite = cloud_sprite(build.sprite_sps, build.sprite_pps, build.sprite_frames,
                                build.sprite_start_us, build.sprite_end_us);
  }
}

bool fail_part(service_t& s, const std::string& key, const cloud_part_t& part,
               std::string_view reason, callbacks_t& callbacks) {
  TF_LOG(warning) << "Rewind: cloud clip part " << key << " failed: " << reason;
  cloud_status_to(s, part, clip_status_e::failed, 0, 0, callbacks);
  cloud_end(s, key, "failed", reason);
  return false;
}

// Under the mutex again: the memory cap, the files into the part and the part into the service.
bool finish_part(service_t& s, cloud_build_t& build, callbacks_t& callbacks) {
  s.cloud_building.erase(build.key);
  auto& part = build.part;
  const std::uint64_t need = (build.main_file ? build.main_file->bytes.size : 0) +
                             (build.low_file ? build.low_file->bytes.size : 0) +
                             (build.poster ? build.poster->bytes.size() : 0) +
                             (build.sprite ? build.sprite->bytes.size() : 0);
  if (need + cloud_bytes(s) > cloud_memory_cap) {
    part_wipe_picture(build.poster);
    part_wipe_picture(build.sprite);
    return fail_part(s, build.key, *part, "busy", callbacks);
  }
  bool failed = build.files_failed;
  nlohmann::json files = nlohmann::json::object();
  auto add = [&](std::string name, std::shared_ptr<const cloud_file_t> file, nlohmann::json meta) {
    if (!file) {
      failed = true;
      return;
    }
    meta["bytes"] = file->bytes.size;
    meta["sha256"] = file->sha256;
    files[name.substr(0, name.find('.'))] = std::move(meta);
    part->files.emplace(std::move(name), std::move(file));
  };
  auto picture = [](std::optional<cloud_picture_t>& made) {
    auto file = locked_file(made->bytes, "image/jpeg");
    rewind_track::wipe(made->bytes);
    return file;
  };
  add("main.mp4", std::move(build.main_file), std::move(build.main_meta));
  if (build.low) {
    add("low.mp4", std::move(build.low_file), std::move(build.low_meta));
  }
  if (build.poster) {
    add("poster.jpg", picture(build.poster),
        {{"width", build.poster->width}, {"height", build.poster->height}});
  }
  if (build.sprite) {
    add("sprite.jpg", picture(build.sprite),
        {{"cols", sprite_cols},
         {"every_ms", sprite_every_ms},
         {"w", sprite_w},
         {"h", sprite_h},
         {"count", build.sprite->count}});
  }
  if (failed) {
    part->files.clear();
    return fail_part(s, build.key, *part, "busy", callbacks);
  }
  auto kbps = [](const nlohmann::json& meta, std::uint32_t ms) {
    return ms > 0 ? meta["bytes"].get<std::uint64_t>() * 8 / ms : 0;
  };
  files["main"]["kbps"] = kbps(files["main"], build.main.duration_ms);
  if (files.contains("low")) {
    files["low"]["kbps"] = kbps(files["low"], build.low->duration_ms);
  }
  part->json = std::move(files);

  const auto [sent_kib, total_kib] = cloud_progress(*part);
  cloud_status_to(s, *part, clip_status_e::part_ready, sent_kib, total_kib, callbacks);
  part->last_notify = steady_now(s);
  TF_LOG(info) << "Rewind: cloud clip part " << build.key << " ready (" << total_kib << " KiB, "
               << build.approved_by << ")";
  s.cloud_ended.erase(build.key);
  s.cloud_parts.insert_or_assign(build.key, std::move(part));
  s.cloud_changed = true;
  return true;
}

void run_part_callbacks(callbacks_t& callbacks) {
  for (auto& callback : callbacks) {
    callback();
  }
}

} // namespace

bool build_cloud_part(service_t& s, request_t& request, std::string_view approved_by,
                      bool with_sound, callbacks_t& callbacks) {
  auto build = std::make_shared<cloud_build_t>();
  build->key = cloud_key(request.cloud_clip, static_cast<int>(request.part_index));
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
  build->part = part;
  build->approved_by = std::string{approved_by};

  // The request goes with the build: its chunks and sound stay alive as long as it does, and
  // its frozen memory is released with it once the part is made.
  build->request = std::move(request);
  auto& frozen = build->request;
  auto main = frozen_samples(frozen, frozen.chunks, part->sound);
  if (!part_writable(main)) {
    return fail_part(s, build->key, *part, "out_of_range", callbacks);
  }
  build->main = std::move(*main);
  build->low = frozen_samples(frozen, frozen.low_chunks, part->sound);
  if (!part_writable(build->low)) {
    build->low.reset();
  }
  part->duration_ms = build->main.duration_ms;
  build->main_meta =
      video_meta(frozen, *frozen.chunks.front(), s.plan.main, part->sound, build->main.first_us);
  if (build->low) {
    build->low_meta = video_meta(frozen, *frozen.low_chunks.front(), s.plan.low, part->sound,
                                 build->low->first_us);
  }
  const auto& poster_from = poster_chunk(frozen);
  build->poster_sps = poster_from.sps;
  build->poster_pps = poster_from.pps;
  build->poster_frame = part_first_frame(poster_from);
  build->sprite_frames = sprite_keyframes(frozen);
  if (!build->sprite_frames.empty()) {
    const auto& first = frozen.low_chunks.empty() ? *frozen.chunks.front()
                                                  : *frozen.low_chunks.front();
    build->sprite_sps = first.sps;
    build->sprite_pps = first.pps;
    build->sprite_start_us = std::max(frozen.start_us, build->main.first_us);
    build->sprite_end_us = build->main.first_us + std::uint64_t{build->main.duration_ms} * 1000;
  }
  s.cloud_building.insert_or_assign(build->key, cloud_building_t{.start_us = frozen.start_us,
                                                                 .end_us = frozen.end_us,
                                                                 .account = frozen.account});

  callbacks.push_back([&s, build] {
    // A key left marked as being built could never be shared again.
    auto undo = util::fail_guard([&] {
      std::lock_guard lock{s.mutex};
      s.cloud_building.erase(build->key);
    });
    make_part_files(*build);
    undo.disable();
    callbacks_t after;
    {
      std::lock_guard lock{s.mutex};
      finish_part(s, *build, after);
    }
    build->request = request_t{};
    run_part_callbacks(after);
  });
  return true;
}

} // namespace rewind_track
