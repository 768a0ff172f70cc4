// Cutting a shorter clip from a clip in memory, at key frames and without re-encoding: the
// kept samples are re-muxed straight from the source clip's locked bytes into the new clip's.
// The cut and the room for it are settled under the service mutex; the writing, which takes
// as long as copying the whole clip, is done outside it, so recording and viewers never wait
// for it. Meanwhile the source clip is pinned: a release of its memory waits for the trim.
#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "core/utility.h"
#include "rewind/rewind_trim.h"
#include "rewind_service/rewind_clip_list.h"
#include "rewind_service/rewind_clips.h"

namespace rewind_track {
namespace {

constexpr std::uint64_t trim_layout_entry_bytes = 32;

const std::string trim_no_such_clip = "No such clip";
const std::string trim_released_text = "This clip is saved; its memory was released";
const std::string trim_no_memory_text = "This computer has no memory to spare for the clip.";
const std::string trim_no_thumbnail_text =
    "This computer has no locked memory for clip thumbnails.";
const std::string trim_nothing_text = "Nothing could be cut";

std::string_view strip_trim_title(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::optional<nlohmann::json> refuse_trim(save_error_e why, const std::string& text,
                                          save_error_e& code, std::string& error) {
  code = why;
  error = text;
  return std::nullopt;
}

// Rewrites each 4-byte big-endian NAL length of the key frame in place as the start code
// 00 00 00 01, so thumbnails read it as Annex B; stops when fewer than 4 bytes remain.
void to_start_codes(std::uint8_t* bytes, std::size_t size) {
  std::size_t at = 0;
  while (size - at >= 4) {
    const std::uint64_t length = (std::uint64_t{bytes[at]} << 24) |
                                 (std::uint64_t{bytes[at + 1]} << 16) |
                                 (std::uint64_t{bytes[at + 2]} << 8) | bytes[at + 3];
    bytes[at] = 0;
    bytes[at + 1] = 0;
    bytes[at + 2] = 0;
    bytes[at + 3] = 1;
    if (length > size - at - 4) {
      break;
    }
    at += 4 + static_cast<std::size_t>(length);
  }
}

rewind_mp4::stream_info_t trim_description(const clip_t& source) {
  rewind_mp4::stream_info_t info;
  info.sps = source.sps;
  info.pps = source.pps;
  if (source.has_sound && !source.audio_config.empty()) {
    info.audio_codec = rewind_mp4::audio_codec_e::aac;
    info.audio_config = source.audio_config;
    info.sample_rate = 48000;
    info.channels = 2;
    info.bitrate = 160000;
  }
  return info;
}

// The key frames of the cut, in the new clip's key-frame buffer; false when one could not be
// appended.
bool keep_trim_key_frames(clip_t& clip, const rewind_mp4::trim_cut_t& cut) {
  for (const auto& sample : cut.video) {
    if (!sample.key) {
      continue;
    }
    const auto offset = clip.keyframe_bytes.append({sample.data, sample.size});
    if (!offset) {
      return false;
    }
    to_start_codes(clip.keyframe_bytes.data + *offset, sample.size);
    clip.keyframes.push_back({.pts_us = sample.pts_us - cut.start_us,
                              .offset = static_cast<std::uint32_t>(*offset),
                              .size = static_cast<std::uint32_t>(sample.size),
                              .key = true});
  }
  return true;
}

// Milliseconds of a time in the source clip's own time.
std::uint64_t trim_source_ms(std::uint64_t pts_us, const clip_t& source) {
  return pts_us > source.start_us ? (pts_us - source.start_us) / 1000 : 0;
}

std::int64_t trim_unix_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

} // namespace

std::optional<nlohmann::json> trim_clip(std::string_view id, std::int64_t start_ms,
                                        std::int64_t end_ms, std::string_view title,
                                        std::string_view requester, save_error_e& code,
                                        std::string& error) {
  auto& s = service();
  std::shared_ptr<clip_t> source;
  std::string stripped;
  rewind_mp4::trim_cut_t cut;
  rewind_mp4::stream_info_t description;
  std::optional<rewind_mp4::progressive_t> mp4;
  std::uint64_t need = 0;
  {
    std::lock_guard lock{s.mutex};
    const auto found = std::find_if(s.clips.begin(), s.clips.end(),
                                    [&](const auto& clip) { return clip->id == id; });
    if (found == s.clips.end() || (!requester.empty() && (*found)->requester != requester)) {
      return refuse_trim(save_error_e::not_found, trim_no_such_clip, code, error);
    }
    source = *found;
    end_hold(*source, steady_now(s));
    if (source->mp4.size == 0 || source->layout.video.empty()) {
      return refuse_trim(save_error_e::released, trim_released_text, code, error);
    }
    stripped = std::string{strip_trim_title(title)};
    if (stripped.size() > 100 || std::any_of(stripped.begin(), stripped.end(), [](char c) {
          return static_cast<unsigned char>(c) < 0x20;
        })) {
      return refuse_trim(save_error_e::invalid,
                         "title must be at most 100 characters on one line", code, error);
    }
    cut = rewind_mp4::trim_cut(source->layout, {source->mp4.data, source->mp4.size},
                               source->start_us, source->duration_ms, start_ms, end_ms);
    switch (cut.refusal) {
    case rewind_mp4::trim_refusal_e::none:
      break;
    case rewind_mp4::trim_refusal_e::outside:
      return refuse_trim(save_error_e::invalid,
                         "start_ms and end_ms must lie in the clip, start before end", code,
                         error);
    case rewind_mp4::trim_refusal_e::too_short:
      return refuse_trim(save_error_e::invalid, "A trimmed clip is at least 1 second long",
                         code, error);
    case rewind_mp4::trim_refusal_e::broken:
      return refuse_trim(save_error_e::invalid, trim_nothing_text, code, error);
    }
    description = trim_description(*source);
    // The samples are already length-prefixed, so working out the file reads none of them.
    mp4 = rewind_mp4::progressive_t::plan(description, cut.video, cut.end_us, cut.audio);
    if (!mp4) {
      return refuse_trim(save_error_e::invalid, trim_nothing_text, code, error);
    }
    const auto entries = cut.video.size() + (description.audio_codec ==
                                                     rewind_mp4::audio_codec_e::aac
                                                 ? cut.audio.size()
                                                 : 0);
    need = cut.key_bytes + mp4->size() + trim_layout_entry_bytes * entries;
    std::string full;
    if (!clip_fits(s, need, full)) {
      return refuse_trim(save_error_e::invalid, full, code, error);
    }
    s.clips_in_making += need;
    ++source->readers;
  }

  // Outside the mutex: the new clip is the trim's own until it is listed, and the source's
  // bytes stay where they are while it is pinned.
  auto undo = util::fail_guard([&] {
    std::lock_guard lock{s.mutex};
    s.clips_in_making -= need;
    unpin_clip(*source);
  });
  auto clip = std::make_shared<clip_t>();
  const bool written =
      write_locked(*mp4, clip->mp4) &&
      (cut.key_bytes == 0 ||
       clip->keyframe_bytes.reserve(round_to_page(static_cast<std::size_t>(cut.key_bytes))));
  const bool thumbnails = written && keep_trim_key_frames(*clip, cut);
  auto layout = mp4->layout();
  mp4.reset();
  undo.disable();

  std::lock_guard lock{s.mutex};
  s.clips_in_making -= need;
  unpin_clip(*source);
  if (!written) {
    return refuse_trim(save_error_e::invalid, trim_no_memory_text, code, error);
  }
  if (!thumbnails) {
    return refuse_trim(save_error_e::invalid, trim_no_thumbnail_text, code, error);
  }

  std::array<std::uint8_t, 16> new_id{};
  random_bytes(new_id);
  clip->id = to_hex(new_id);
  clip->title = stripped;
  clip->name = stripped.empty() ? source->name
                                : clip_name({}, clip->title, std::chrono::system_clock::now());
  clip->guest = source->guest;
  clip->guest_name = source->guest_name;
  clip->width = source->width;
  clip->height = source->height;
  clip->fps = source->fps;
  clip->kbps = source->kbps;
  clip->quality = source->quality;
  clip->codecs = source->codecs;
  clip->sps = source->sps;
  clip->pps = source->pps;
  clip->audio_config = source->audio_config;
  clip->requester = source->requester;
  clip->source = source->id;
  clip->duration_ms = static_cast<std::uint32_t>((cut.end_us - cut.start_us) / 1000);
  clip->bytes = clip->mp4.size;
  clip->created_unix_ms = trim_unix_ms_now();
  clip->has_sound = description.audio_codec == rewind_mp4::audio_codec_e::aac && !cut.audio.empty();
  clip->start_us = cut.start_us;
  clip->end_us = cut.end_us;
  clip->layout = std::move(layout);
  clip->trimmed_by_requester = !requester.empty();
  TF_LOG(info) << "Rewind: clip " << source->id << " trimmed to " << clip->duration_ms << " ms ("
               << clip->name << ")";
  s.clips.push_back(clip);
  code = save_error_e::none;
  error.clear();

  const auto cuts = cuts_ms(*clip);
  return nlohmann::json{
      {"id", clip->id},
      {"duration_ms", clip->duration_ms},
      {"start_ms", trim_source_ms(cut.start_us, *source)},
      {"end_ms", trim_source_ms(cut.end_us, *source)},
      {"fragment_ms", fragment_ms(cuts)},
      {"cuts_ms", cuts},
      {"clip", clip_json(s, *clip)},
  };
}

} // namespace rewind_track
