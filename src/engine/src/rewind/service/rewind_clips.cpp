// Clips in memory: taking, answering, completing, keeping and describing clips.
#include "rewind/service/rewind_clips.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "rewind/rewind_mp4_h264.h"
#include "rewind/service/rewind_cloud.h"
#include "rewind/service/rewind_fetch.h"
#include "rewind/service/rewind_keep.h"
#include "rewind/service/rewind_recorder.h"
#include "rewind/service/rewind_status.h"
#include "rewind/service/rewind_viewers.h"

namespace rewind_track {
namespace {

// One 1024-sample AAC frame at 48 kHz, rounded up: a block starting less than this before
// the first picture still sounds during it.
constexpr std::uint64_t clip_aac_frame_us = 21'334;
// Sound may begin this much before the first kept picture.
constexpr std::uint64_t clip_sound_lead_us = 50'000;
constexpr std::uint64_t clip_layout_entry_bytes = 32;

const std::string clips_full_text = "Clips in memory are full. Save or delete one first.";
const std::string clip_no_memory_text = "This computer has no memory to spare for the clip.";
const std::string clip_no_thumbnail_text =
    "This computer has no locked memory for clip thumbnails.";
const std::string clip_nothing_text = "Nothing recorded yet";

void run_clip_callbacks(callbacks_t& callbacks) {
  for (auto& callback : callbacks) {
    callback();
  }
}

std::int64_t clip_unix_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

clip_status_t clip_status_of(clip_status_e code, std::uint16_t tag) {
  clip_status_t status;
  status.status = static_cast<std::uint8_t>(code);
  status.tag = tag;
  return status;
}

// A copy of bytes in locked memory; empty when none could be had.
std::optional<secure_buffer_t> clip_locked_copy(std::span<const std::uint8_t> bytes) {
  secure_buffer_t out;
  if (!bytes.empty() && (!out.reserve(bytes.size()) || !out.append(bytes))) {
    return std::nullopt;
  }
  return out;
}

// Hands a browser viewer the clip file, then its status, both kept in its queue across a
// return to live so the file is never cut short.
void deliver_clip_file(service_t& s, const request_t& request, viewer_state_t& viewer,
                       std::span<const std::uint8_t> mp4, std::uint32_t duration_ms,
                       const clip_status_t& status) {
  const auto& first = *request.chunks.front();
  piece_header_t header;
  header.kind = 3;
  header.seq = request.tag;
  header.epoch = s.epoch;
  header.time_us = first.start_us;
  header.span_us = duration_ms * 1000u;
  header.rendition = 0;
  header.piece_flags = 0;
  header.size_generation = first.size_generation;
  if (!queue_pieces(viewer, header, mp4, true)) {
    TF_LOG(warning) << "Rewind: no locked memory to send a clip to a viewer";
  }
  const auto encoded = encode_clip_status(status);
  auto bytes = clip_locked_copy(encoded);
  if (!bytes) {
    TF_LOG(warning) << "Rewind: no locked memory to send a clip to a viewer";
    return;
  }
  viewer.outgoing.push_back(
      outgoing_t{.bytes = std::move(*bytes), .keep_on_new_epoch = true, .keep_on_live = true});
}

} // namespace

void random_bytes(std::span<std::uint8_t> out) {
  static std::mutex device_mutex;
  std::lock_guard lock{device_mutex};
  static std::random_device device;
  for (auto& byte : out) {
    byte = static_cast<std::uint8_t>(device() & 0xffu);
  }
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto byte : bytes) {
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0f]);
  }
  return out;
}

void wipe(std::vector<std::uint8_t>& bytes) {
  secure_zero(bytes.data(), bytes.size());
  std::vector<std::uint8_t>{}.swap(bytes);
}

std::string codecs_of(const chunk_t& chunk, bool sound) {
  std::string out = "avc1";
  if (const auto info = rewind_mp4::parse_sps(chunk.sps)) {
    out = rewind_mp4::avc_codec_string(*info);
  }
  if (sound) {
    out += ",mp4a.40.2";
  }
  return out;
}

std::vector<std::uint8_t> mux_frozen(const request_t& request,
                                     const std::vector<std::shared_ptr<chunk_t>>& chunks,
                                     bool with_sound, std::uint32_t& duration_ms,
                                     std::uint64_t& first_us, rewind_mp4::layout_t* layout) {
  duration_ms = 0;
  first_us = 0;
  if (chunks.empty()) {
    return {};
  }
  std::vector<rewind_mp4::video_sample_t> video;
  for (const auto& chunk : chunks) {
    for (const auto& frame : chunk->frames) {
      if (frame.pts_us >= request.end_us) {
        break;
      }
      if (std::size_t{frame.offset} + frame.size > chunk->data.size) {
        break; // a frame past the chunk's bytes cannot be sent
      }
      video.push_back({.pts_us = frame.pts_us,
                       .data = chunk->data.data + frame.offset,
                       .size = frame.size,
                       .key = frame.key,
                       .length_prefixed = false});
    }
  }
  if (video.empty()) {
    return {};
  }
  const std::uint64_t end = std::min(chunks.back()->end_us, request.end_us);
  const auto& first = *chunks.front();
  rewind_mp4::stream_info_t info;
  info.sps = first.sps;
  info.pps = first.pps;
  info.sample_rate = 48000;
  info.channels = 2;
  info.bitrate = 160000;
  std::vector<rewind_mp4::audio_sample_t> audio;
  first_us = video.front().pts_us;
  if (with_sound && !request.audio_config.empty()) {
    info.audio_codec = rewind_mp4::audio_codec_e::aac;
    info.audio_config = request.audio_config;
    for (const auto& frame : request.audio) {
      if (frame.pts_us + clip_aac_frame_us < first_us || frame.pts_us >= end) {
        continue;
      }
      if (std::size_t{frame.offset} + frame.size > request.audio_bytes.size) {
        break;
      }
      audio.push_back({.pts_us = frame.pts_us,
                       .data = request.audio_bytes.data + frame.offset,
                       .size = frame.size,
                       .duration = frame.samples});
    }
  }
  duration_ms = end > first_us ? static_cast<std::uint32_t>((end - first_us) / 1000) : 0;
  return rewind_mp4::progressive(info, video, end, audio, layout);
}

void freeze(service_t& s, request_t& request, std::uint64_t floor_us) {
  const auto& chunks = s.ring.chunks[0];
  auto fits = [&](const chunk_t& chunk) {
    return chunk.closed && chunk.start_us >= floor_us && chunk.start_us < request.end_us &&
           chunk.end_us > request.start_us;
  };
  std::uint32_t generation = 0;
  for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) {
    if (fits(**it)) {
      generation = (*it)->size_generation;
      break;
    }
  }
  for (const auto& chunk : chunks) {
    if (fits(*chunk) && chunk->size_generation == generation) {
      request.chunks.push_back(chunk);
    }
  }
  if (request.chunks.empty()) {
    return;
  }
  request.audio_config = s.audio_config;
  const auto start = request.chunks.front()->start_us;
  const std::uint64_t lead = start > clip_sound_lead_us ? start - clip_sound_lead_us : 0;
  for (auto& [t_us, bytes, samples] :
       s.ring.audio_between(std::max(floor_us, lead), request.end_us)) {
    const auto offset = request.audio_bytes.append(bytes);
    if (!offset) {
      TF_LOG(warning) << "Rewind: no locked memory left for the clip's sound; it ends early";
      break;
    }
    request.audio.push_back({.pts_us = t_us,
                             .offset = static_cast<std::uint32_t>(*offset),
                             .size = static_cast<std::uint32_t>(bytes.size()),
                             .samples = samples});
  }
}

bool clip_fits(service_t& s, std::uint64_t bytes, std::string& error) {
  const auto choice = choose(s);
  const double budget = choice.budget_mb * 1'000'000.0;
  const int seconds = std::min(10, effective_seconds(s));
  // What the ring really holds per second once it has recorded a while: the plan's bitrate
  // would refuse every clip on a quiet desktop whose recording costs a fraction of it.
  const auto keep = keeping(s, choice);
  const double per_second = keep.measured ? keep.ring_bytes_per_s : second_mb(s.plan) * 1'000'000.0;
  const double headroom = std::trunc(std::max(0, seconds) * per_second);
  const double held = static_cast<double>(clip_bytes(s)) + static_cast<double>(bytes) + headroom;
  if (held <= budget) {
    return true;
  }
  error = clips_full_text;
  s.last_clip_error = clips_full_text;
  return false;
}

std::shared_ptr<clip_t> keep_clip(service_t& s, std::span<const std::uint8_t> mp4,
                                  const std::array<std::uint8_t, 16>& id, const request_t& request,
                                  std::uint32_t duration_ms, rewind_mp4::layout_t layout,
                                  std::string& error) {
  if (request.chunks.empty()) {
    error = clip_nothing_text;
    return nullptr;
  }
  std::uint64_t key_bytes = 0;
  for (const auto& chunk : request.chunks) {
    for (const auto& frame : chunk->frames) {
      if (frame.key && frame.pts_us <= request.end_us) {
        key_bytes += frame.size;
      }
    }
  }
  const std::uint64_t need = key_bytes + mp4.size() +
                             clip_layout_entry_bytes * (layout.video.size() + layout.audio.size());
  if (!clip_fits(s, need, error)) {
    return nullptr;
  }
  auto clip = std::make_shared<clip_t>();
  auto no_memory = [&] {
    error = clip_no_memory_text;
    s.last_clip_error = clip_no_memory_text;
    return nullptr;
  };
  if (!mp4.empty() && (!clip->mp4.reserve(round_to_page(mp4.size())) || !clip->mp4.append(mp4))) {
    return no_memory();
  }
  if (key_bytes > clip->keyframe_bytes.capacity &&
      !clip->keyframe_bytes.reserve(round_to_page(static_cast<std::size_t>(key_bytes)))) {
    return no_memory();
  }
  const auto& first = *request.chunks.front();
  clip->sps = first.sps;
  clip->pps = first.pps;
  for (const auto& chunk : request.chunks) {
    for (const auto& frame : chunk->frames) {
      if (!frame.key || frame.pts_us > request.end_us) {
        continue;
      }
      const auto offset =
          std::size_t{frame.offset} + frame.size <= chunk->data.size
              ? clip->keyframe_bytes.append({chunk->data.data + frame.offset, frame.size})
              : std::nullopt;
      if (!offset) {
        error = clip_no_thumbnail_text;
        return nullptr;
      }
      clip->keyframes.push_back({.pts_us = frame.pts_us - first.start_us,
                                 .offset = static_cast<std::uint32_t>(*offset),
                                 .size = frame.size,
                                 .key = true});
    }
  }
  clip->id = to_hex(id);
  clip->guest = request.guest_id;
  clip->guest_name = request.name;
  clip->requester = request.viewer;
  clip->name = clip_name(request.name, {}, std::chrono::system_clock::now());
  clip->duration_ms = duration_ms;
  clip->bytes = mp4.size();
  clip->created_unix_ms = clip_unix_ms_now();
  clip->width = first.width;
  clip->height = first.height;
  clip->fps = s.plan.main.fps;
  clip->kbps = s.plan.main.kbps;
  clip->quality = s.recorded_quality;
  clip->has_sound = !request.audio_config.empty() && !request.audio.empty();
  clip->codecs = codecs_of(first, clip->has_sound);
  clip->audio_config = request.audio_config;
  clip->start_us = layout.video.empty() ? first.start_us : layout.video.front().pts_us;
  clip->end_us = layout.end_us;
  clip->layout = std::move(layout);
  s.clips.push_back(clip);
  return clip;
}

void queue_clip_status(viewer_state_t& viewer, const clip_status_t& status,
                       callbacks_t& callbacks) {
  if (!viewer.sink.message) {
    return;
  }
  callbacks.push_back(
      [message = viewer.sink.message, bytes = encode_clip_status(status)] { message(bytes); });
}

void complete_request(service_t& s, request_t& request, callbacks_t& callbacks) {
  make_room_for_clip(s, clip_need(request));
  std::uint32_t duration_ms = 0;
  std::uint64_t first_us = 0;
  rewind_mp4::layout_t layout;
  auto mp4 = mux_frozen(request, request.chunks, true, duration_ms, first_us, &layout);
  const auto found = s.viewers.find(request.viewer);
  viewer_state_t* viewer = found == s.viewers.end() ? nullptr : &found->second;
  auto status = clip_status_of(clip_status_e::failed, request.tag);
  if (mp4.empty()) {
    if (viewer) {
      queue_clip_status(*viewer, status, callbacks);
    }
    return;
  }
  std::array<std::uint8_t, 16> id{};
  random_bytes(id);
  std::string ignored;
  const auto clip = keep_clip(s, mp4, id, request, duration_ms, std::move(layout), ignored);
  status.status = static_cast<std::uint8_t>(clip_status_e::ready);
  status.bytes = static_cast<std::uint32_t>(mp4.size());
  status.duration_ms = duration_ms;
  status.id = id;
  if (viewer) {
    if (viewer->info.gamestream) {
      // A player fetches the file by id, which only a kept clip has.
      queue_clip_status(*viewer, clip ? status : clip_status_of(clip_status_e::failed, request.tag),
                        callbacks);
    } else {
      deliver_clip_file(s, request, *viewer, mp4, duration_ms, status);
    }
  }
  wipe(mp4);
}

std::optional<nlohmann::json> take_clip(int seconds, std::string& error) {
  auto& s = service();
  std::lock_guard lock{s.mutex};
  load_settings(s);
  if (auto why = no_clip_reason(s)) {
    error = std::move(*why);
    return std::nullopt;
  }
  const auto& chunks = s.ring.chunks[0];
  const auto newest =
      std::find_if(chunks.rbegin(), chunks.rend(), [](const auto& chunk) { return chunk->closed; });
  if (newest == chunks.rend()) {
    error = nothing_recorded_text(s);
    return std::nullopt;
  }
  const int limit = std::max(s.settings.seconds, 60);
  // No longer than what fits beside the recording, which the status reports.
  const int fits = std::max(longest_clip_seconds(s), shortest_clip_seconds);
  const std::uint64_t clip_us =
      static_cast<std::uint64_t>(std::min(std::clamp(seconds, 10, limit), fits)) * 1'000'000u;
  request_t request;
  request.end_us = (*newest)->end_us;
  request.start_us = request.end_us > clip_us ? request.end_us - clip_us : 0;
  request.created = steady_now(s);
  freeze(s, request, 0);
  make_room_for_clip(s, clip_need(request));
  std::uint32_t duration_ms = 0;
  std::uint64_t first_us = 0;
  rewind_mp4::layout_t layout;
  auto mp4 = mux_frozen(request, request.chunks, true, duration_ms, first_us, &layout);
  if (mp4.empty()) {
    error = clip_nothing_text;
    return std::nullopt;
  }
  std::array<std::uint8_t, 16> id{};
  random_bytes(id);
  const auto clip = keep_clip(s, mp4, id, request, duration_ms, std::move(layout), error);
  wipe(mp4);
  if (!clip) {
    return std::nullopt;
  }
  return clip_json(s, *clip);
}

bool answer_clip(std::string_view request_id, bool allow, bool always, bool with_sound) {
  auto& s = service();
  callbacks_t callbacks;
  {
    std::lock_guard lock{s.mutex};
    load_settings(s);
    const auto found = s.requests.find(request_id);
    if (found == s.requests.end()) {
      return false;
    }
    if (!allow) {
      TF_LOG(info) << "Rewind: clip request denied";
      end_request(s, found->first, clip_status_e::denied, callbacks);
    } else {
      auto request = std::move(found->second);
      s.requests.erase(found);
      if (!request.cloud_clip.empty()) {
        if (always && !request.account.empty()) {
          s.always_accounts.insert(request.account);
        }
        TF_LOG(info) << "Rewind: cloud clip part allowed" << (always ? " (always)" : "")
                     << (with_sound ? "" : " without sound");
        build_cloud_part(s, request, "prompt", with_sound, callbacks);
      } else {
        if (const auto viewer = s.viewers.find(request.viewer); viewer != s.viewers.end()) {
          queue_clip_status(viewer->second, clip_status_of(clip_status_e::allowed, request.tag),
                            callbacks);
        }
        TF_LOG(info) << "Rewind: clip request allowed";
        complete_request(s, request, callbacks);
      }
    }
  }
  run_clip_callbacks(callbacks);
  return true;
}

std::optional<secure_buffer_t> clip_preview(std::string_view request_id) {
  auto& s = service();
  std::lock_guard lock{s.mutex};
  const auto found = s.requests.find(request_id);
  if (found == s.requests.end()) {
    return std::nullopt;
  }
  std::uint32_t duration_ms = 0;
  std::uint64_t first_us = 0;
  auto mp4 = mux_frozen(found->second, found->second.chunks, true, duration_ms, first_us, nullptr);
  if (mp4.empty()) {
    return std::nullopt;
  }
  auto out = clip_locked_copy(mp4);
  wipe(mp4);
  return out;
}

} // namespace rewind_track
