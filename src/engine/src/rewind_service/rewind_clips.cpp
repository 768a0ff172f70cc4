// Clips in memory: taking, answering, completing, keeping and describing clips.
#include "rewind_service/rewind_clips.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "core/utility.h"
#include "rewind/rewind_mp4_h264.h"
#include "rewind_service/rewind_cloud.h"
#include "rewind_service/rewind_fetch.h"
#include "rewind_service/rewind_keep.h"
#include "rewind_service/rewind_recorder.h"
#include "rewind_service/rewind_status.h"
#include "rewind_service/rewind_viewers.h"

namespace rewind_track {
namespace {

// One 1024-sample AAC frame at 48 kHz, rounded up: a block starting less than this before
// the first picture still sounds during it.
constexpr std::uint64_t clip_aac_frame_us = 21'334;
// Sound may begin this much before the first kept picture.
constexpr std::uint64_t clip_sound_lead_us = 50'000;
constexpr std::uint64_t clip_layout_entry_bytes = 32;
constexpr auto clip_sound_poll = std::chrono::milliseconds{5};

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
  header.kind = piece_kind::clip_file;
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

std::optional<frozen_samples_t> frozen_samples(const request_t& request,
                                               const std::vector<std::shared_ptr<chunk_t>>& chunks,
                                               bool with_sound) {
  if (chunks.empty()) {
    return std::nullopt;
  }
  frozen_samples_t out;
  for (const auto& chunk : chunks) {
    for (const auto& frame : chunk->frames) {
      if (frame.pts_us >= request.end_us) {
        break;
      }
      if (std::size_t{frame.offset} + frame.size > chunk->data.size) {
        break; // a frame past the chunk's bytes cannot be sent
      }
      out.video.push_back({.pts_us = frame.pts_us,
                           .data = chunk->data.data + frame.offset,
                           .size = frame.size,
                           .key = frame.key,
                           .length_prefixed = false});
    }
  }
  if (out.video.empty()) {
    return std::nullopt;
  }
  const std::uint64_t end = std::min(chunks.back()->end_us, request.end_us);
  const auto& first = *chunks.front();
  auto& info = out.info;
  info.sps = first.sps;
  info.pps = first.pps;
  info.sample_rate = 48000;
  info.channels = 2;
  info.bitrate = 160000;
  const std::uint64_t first_us = out.video.front().pts_us;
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
      out.audio.push_back({.pts_us = frame.pts_us,
                           .data = request.audio_bytes.data + frame.offset,
                           .size = frame.size,
                           .duration = frame.samples});
    }
  }
  out.end_us = end;
  out.first_us = first_us;
  out.duration_ms = end > first_us ? static_cast<std::uint32_t>((end - first_us) / 1000) : 0;
  return out;
}

std::optional<rewind_mp4::progressive_t>
mux_frozen(const request_t& request, const std::vector<std::shared_ptr<chunk_t>>& chunks,
           bool with_sound, std::uint32_t& duration_ms, std::uint64_t& first_us) {
  duration_ms = 0;
  first_us = 0;
  const auto samples = frozen_samples(request, chunks, with_sound);
  if (!samples) {
    return std::nullopt;
  }
  duration_ms = samples->duration_ms;
  first_us = samples->first_us;
  return rewind_mp4::progressive_t::plan(samples->info, samples->video, samples->end_us,
                                         samples->audio);
}

bool write_locked(const rewind_mp4::progressive_t& file, secure_buffer_t& out) {
  const auto size = file.size();
  if (size > SIZE_MAX - page_size()) {
    return false;
  }
  secure_buffer_t buffer;
  if (!buffer.reserve(round_to_page(static_cast<std::size_t>(size)))) {
    return false;
  }
  const auto room = buffer.extend(static_cast<std::size_t>(size));
  if (!room) {
    return false;
  }
  file.write(*room);
  out = std::move(buffer);
  return true;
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
  const std::uint64_t from = std::max(floor_us, lead);
  // The copy is locked once at its size, in room the ring gives up as it does for the clip's
  // file: grown by doubling, its last step could ask for twice what the sound needs.
  std::size_t sound_bytes = 0;
  std::size_t frames = 0;
  s.ring.visit_audio_between(
      from, request.end_us, [&](std::uint64_t, std::span<const std::uint8_t> bytes, std::uint32_t) {
        sound_bytes += bytes.size();
        ++frames;
        return true;
      });
  if (sound_bytes > 0) {
    make_room_for_clip(s, round_to_page(sound_bytes));
    // Refused, the appends below take what memory is left, and say where the sound ends.
    request.audio_bytes.reserve(sound_bytes);
  }
  request.audio.reserve(frames);
  // Straight from the ring's locked blocks into the request's: the sound is never anywhere else.
  s.ring.visit_audio_between(
      from, request.end_us,
      [&](std::uint64_t t_us, std::span<const std::uint8_t> bytes, std::uint32_t samples) {
        const auto offset = request.audio_bytes.append(bytes);
        if (!offset) {
          TF_LOG(warning) << "Rewind: no locked memory left for the clip's sound; it ends early";
          return false;
        }
        request.audio.push_back({.pts_us = t_us,
                                 .offset = static_cast<std::uint32_t>(*offset),
                                 .size = static_cast<std::uint32_t>(bytes.size()),
                                 .samples = samples});
        return true;
      });
  request.audio_tally = sound_tally_t{request.audio_bytes.capacity};
}

bool clip_sound_in(const service_t& s, std::uint64_t end_us) {
  if (s.audio_config.empty()) {
    return true;
  }
  // Where no sound was recorded at all, none is on its way either.
  const auto newest = s.ring.newest_sound_us();
  return !newest || *newest + clip_aac_frame_us >= end_us;
}

void wait_for_clip_sound(service_t& s, std::unique_lock<std::mutex>& lock, std::uint64_t end_us) {
  const auto until = std::chrono::steady_clock::now() + clip_sound_wait;
  while (!clip_sound_in(s, end_us) && std::chrono::steady_clock::now() < until) {
    lock.unlock();
    std::this_thread::sleep_for(clip_sound_poll);
    lock.lock();
  }
}

bool clip_fits(service_t& s, std::uint64_t bytes, std::string& error) {
  const auto choice = choose(s);
  const double budget = budget_bytes(s, choice);
  const int seconds = std::min(10, effective_seconds(s));
  // What the ring really holds per second once it has recorded a while: the plan's bitrate
  // would refuse every clip on a quiet desktop whose recording costs a fraction of it.
  const auto keep = keeping(s, choice);
  const double per_second = keep.measured ? keep.ring_bytes_per_s : second_mb(s.plan) * 1'000'000.0;
  const double headroom = std::trunc(std::max(0, seconds) * per_second);
  const double held =
      static_cast<double>(clip_bytes(s) + s.clips_in_making + sound_tally_t::frozen()) +
      static_cast<double>(bytes) + headroom;
  if (held <= budget) {
    return true;
  }
  error = clips_full_text;
  s.last_clip_error = clips_full_text;
  return false;
}

std::optional<clip_making_t> begin_clip(service_t& s, const rewind_mp4::progressive_t& mp4,
                                        const request_t& request, std::string& error) {
  if (request.chunks.empty()) {
    error = clip_nothing_text;
    return std::nullopt;
  }
  clip_making_t making;
  const auto& first = *request.chunks.front();
  for (const auto& chunk : request.chunks) {
    for (const auto& frame : chunk->frames) {
      if (frame.key && frame.pts_us <= request.end_us) {
        making.key_bytes += frame.size;
        // A key frame past the chunk's bytes cannot be copied: the thumbnails fail on it.
        const bool inside = std::size_t{frame.offset} + frame.size <= chunk->data.size;
        making.key_frames.emplace_back(
            frame.pts_us - first.start_us,
            inside ? std::span<const std::uint8_t>{chunk->data.data + frame.offset, frame.size}
                   : std::span<const std::uint8_t>{});
      }
    }
  }
  const auto layout = mp4.layout();
  making.need = making.key_bytes + mp4.size() +
                clip_layout_entry_bytes * (layout.video.size() + layout.audio.size());
  if (!clip_fits(s, making.need, error)) {
    return std::nullopt;
  }
  // A ring already at the lock limit gives up its oldest chunks that nothing holds, or the
  // clip could not be locked at all.
  make_room_for_clip(s, round_to_page(making.need));
  s.clips_in_making += making.need;
  making.clip = std::make_shared<clip_t>();
  return making;
}

void write_clip(clip_making_t& making, const rewind_mp4::progressive_t& mp4) {
  auto& clip = *making.clip;
  making.written =
      write_locked(mp4, clip.mp4) &&
      (making.key_bytes <= clip.keyframe_bytes.capacity ||
       clip.keyframe_bytes.reserve(round_to_page(static_cast<std::size_t>(making.key_bytes))));
  if (!making.written) {
    return;
  }
  for (const auto& [time_us, bytes] : making.key_frames) {
    const auto offset = bytes.empty() ? std::nullopt : clip.keyframe_bytes.append(bytes);
    if (!offset) {
      return;
    }
    clip.keyframes.push_back({.pts_us = time_us,
                              .offset = static_cast<std::uint32_t>(*offset),
                              .size = static_cast<std::uint32_t>(bytes.size()),
                              .key = true});
  }
  making.thumbnails = true;
}

std::shared_ptr<clip_t> finish_clip(service_t& s, clip_making_t& making,
                                    const rewind_mp4::progressive_t& mp4,
                                    const std::array<std::uint8_t, 16>& id,
                                    const request_t& request, std::uint32_t duration_ms,
                                    std::string& error) {
  s.clips_in_making -= making.need;
  making.need = 0;
  if (!making.written) {
    error = clip_no_memory_text;
    s.last_clip_error = clip_no_memory_text;
    return nullptr;
  }
  if (!making.thumbnails) {
    error = clip_no_thumbnail_text;
    return nullptr;
  }
  auto clip = std::move(making.clip);
  const auto& first = *request.chunks.front();
  auto layout = mp4.layout();
  clip->sps = first.sps;
  clip->pps = first.pps;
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

std::shared_ptr<clip_t> keep_clip(service_t& s, const rewind_mp4::progressive_t& mp4,
                                  const std::array<std::uint8_t, 16>& id, const request_t& request,
                                  std::uint32_t duration_ms, std::string& error) {
  auto making = begin_clip(s, mp4, request, error);
  if (!making) {
    return nullptr;
  }
  write_clip(*making, mp4);
  return finish_clip(s, *making, mp4, id, request, duration_ms, error);
}

void queue_clip_status(viewer_state_t& viewer, const clip_status_t& status,
                       callbacks_t& callbacks) {
  if (!viewer.sink.message) {
    return;
  }
  callbacks.push_back(
      [message = viewer.sink.message, bytes = encode_clip_status(status)] { message(bytes); });
}

namespace {

// An allowed request whose clip is made once the mutex is released: it holds the frozen
// chunks and sound alive, and the samples taken from them under the mutex.
struct completion_t {
  request_t request;
  std::optional<frozen_samples_t> samples;
};

// Works the file out and writes it into the clip's locked memory without the mutex, then
// keeps the clip and tells the viewer under it.
void complete_unlocked(service_t& s, completion_t& job) {
  const auto& request = job.request;
  const auto& samples = *job.samples;
  const auto mp4 = rewind_mp4::progressive_t::plan(samples.info, samples.video, samples.end_us,
                                                   samples.audio);
  callbacks_t callbacks;
  std::unique_lock lock{s.mutex};
  std::array<std::uint8_t, 16> id{};
  random_bytes(id);
  std::shared_ptr<clip_t> clip;
  std::string ignored;
  if (mp4) {
    if (auto making = begin_clip(s, *mp4, request, ignored)) {
      auto undo = util::fail_guard([&] {
        std::lock_guard relock{s.mutex};
        s.clips_in_making -= making->need;
      });
      lock.unlock();
      write_clip(*making, *mp4);
      undo.disable();
      lock.lock();
      clip = finish_clip(s, *making, *mp4, id, request, samples.duration_ms, ignored);
    }
  }
  // The viewer may have gone meanwhile.
  const auto found = s.viewers.find(request.viewer);
  viewer_state_t* viewer = found == s.viewers.end() ? nullptr : &found->second;
  auto status = clip_status_of(clip_status_e::failed, request.tag);
  if (viewer && !mp4) {
    queue_clip_status(*viewer, status, callbacks);
  } else if (viewer) {
    status.status = static_cast<std::uint8_t>(clip_status_e::ready);
    status.bytes = static_cast<std::uint32_t>(mp4->size());
    status.duration_ms = samples.duration_ms;
    status.id = id;
    if (viewer->info.gamestream) {
      // A player fetches the file by id, which only a kept clip has.
      queue_clip_status(*viewer,
                        clip ? status : clip_status_of(clip_status_e::failed, request.tag),
                        callbacks);
    } else if (clip) {
      deliver_clip_file(s, request, *viewer, {clip->mp4.data, clip->mp4.size},
                        samples.duration_ms, status);
    } else {
      // A browser gets the file even when it could not be kept, written for it alone then.
      secure_buffer_t file;
      if (write_locked(*mp4, file)) {
        deliver_clip_file(s, request, *viewer, {file.data, file.size}, samples.duration_ms,
                          status);
      } else {
        TF_LOG(warning) << "Rewind: no locked memory to send a clip to a viewer";
        queue_clip_status(*viewer, clip_status_of(clip_status_e::failed, request.tag),
                          callbacks);
      }
    }
  }
  lock.unlock();
  run_clip_callbacks(callbacks);
}

} // namespace

void complete_request(service_t& s, request_t& request, callbacks_t& callbacks) {
  auto job = std::make_shared<completion_t>();
  job->request = std::move(request);
  job->samples = frozen_samples(job->request, job->request.chunks, true);
  if (!job->samples) {
    if (const auto found = s.viewers.find(job->request.viewer); found != s.viewers.end()) {
      queue_clip_status(found->second, clip_status_of(clip_status_e::failed, job->request.tag),
                        callbacks);
    }
    return;
  }
  callbacks.push_back([&s, job] { complete_unlocked(s, *job); });
}

std::optional<nlohmann::json> take_clip(int seconds, std::string& error) {
  auto& s = service();
  std::unique_lock lock{s.mutex};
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
  const std::uint64_t end_us = (*newest)->end_us;
  wait_for_clip_sound(s, lock, end_us);
  const int limit = std::max(s.settings.seconds, 60);
  // No longer than what fits beside the recording, which the status reports.
  const int fits = std::max(longest_clip_seconds(s), shortest_clip_seconds);
  const int asked = std::clamp(seconds, 10, limit);
  if (fits < asked) {
    TF_LOG(info) << "Rewind: the clip keeps " << fits << " s of the " << asked
                 << " s asked for, which is what fits beside the recording";
  }
  const std::uint64_t clip_us = static_cast<std::uint64_t>(std::min(asked, fits)) * 1'000'000u;
  request_t request;
  request.end_us = end_us;
  request.start_us = request.end_us > clip_us ? request.end_us - clip_us : 0;
  request.created = steady_now(s);
  freeze(s, request, 0);
  const auto samples = frozen_samples(request, request.chunks, true);
  if (!samples) {
    error = clip_nothing_text;
    return std::nullopt;
  }
  // The frozen chunks and sound stay alive in the request: the file is worked out and written
  // without the mutex, which recording and viewers would otherwise wait for meanwhile.
  lock.unlock();
  const auto mp4 = rewind_mp4::progressive_t::plan(samples->info, samples->video, samples->end_us,
                                                   samples->audio);
  if (!mp4) {
    error = clip_nothing_text;
    return std::nullopt;
  }
  lock.lock();
  auto making = begin_clip(s, *mp4, request, error);
  if (!making) {
    return std::nullopt;
  }
  {
    auto undo = util::fail_guard([&] {
      std::lock_guard relock{s.mutex};
      s.clips_in_making -= making->need;
    });
    lock.unlock();
    write_clip(*making, *mp4);
    undo.disable();
  }
  lock.lock();
  std::array<std::uint8_t, 16> id{};
  random_bytes(id);
  const auto clip = finish_clip(s, *making, *mp4, id, request, samples->duration_ms, error);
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
  // What the preview reads is its own, so the request may be answered meanwhile: the chunks
  // by shared reference, the little sound it froze copied locked to locked.
  request_t frozen;
  std::optional<frozen_samples_t> samples;
  {
    std::lock_guard lock{s.mutex};
    const auto found = s.requests.find(request_id);
    if (found == s.requests.end()) {
      return std::nullopt;
    }
    const auto& request = found->second;
    frozen.start_us = request.start_us;
    frozen.end_us = request.end_us;
    frozen.chunks = request.chunks;
    frozen.audio = request.audio;
    frozen.audio_config = request.audio_config;
    if (request.audio_bytes.size > 0 &&
        (!frozen.audio_bytes.reserve(request.audio_bytes.size) ||
         !frozen.audio_bytes.append({request.audio_bytes.data, request.audio_bytes.size}))) {
      return std::nullopt;
    }
    samples = frozen_samples(frozen, frozen.chunks, true);
  }
  if (!samples) {
    return std::nullopt;
  }
  const auto mp4 = rewind_mp4::progressive_t::plan(samples->info, samples->video, samples->end_us,
                                                   samples->audio);
  secure_buffer_t out;
  if (!mp4 || !write_locked(*mp4, out)) {
    return std::nullopt;
  }
  return out;
}

} // namespace rewind_track
