// The progressive form of clips: sample tables first, then one mdat with the pictures and the
// sound interleaved in chunks of about a second. The payload's layout and the tables are worked
// out first; the samples are then copied once, straight into the memory the caller gives, so
// no other copy of recorded media exists.
#include <algorithm>
#include <limits>
#include <optional>

#include "rewind/rewind_mp4.h"
#include "rewind/rewind_mp4_boxes.h"
#include "rewind/rewind_mp4_timing.h"
#include "rewind/rewind_mp4_tracks.h"

namespace rewind_mp4 {
namespace {

constexpr std::uint64_t chunk_span_us = 1'000'000;

using run_t = progressive_t::run_t;

// Where every sample goes in the payload, worked out before any byte is copied.
struct payload_t {
  std::uint64_t size = 0;
  std::vector<run_t> runs;
  std::vector<std::uint32_t> video_sizes;
  std::vector<std::uint64_t> video_offsets;  // in the payload
  std::vector<std::uint64_t> audio_offsets;
};

// Interleaves the samples into chunks; no value when a sample cannot be described in 32 bits.
std::optional<payload_t> plan_payload(std::span<const video_sample_t> video,
                                      std::span<const audio_sample_t> audio) {
  constexpr std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();
  payload_t payload;
  std::size_t vi = 0;
  std::size_t ai = 0;
  while (vi < video.size() || ai < audio.size()) {
    std::uint64_t deadline = 0;
    if (vi < video.size()) {
      deadline = video[vi].pts_us + chunk_span_us;
      run_t run{true, vi, 0, payload.size};
      do {
        const auto& sample = video[vi];
        const std::uint64_t size =
            sample.length_prefixed ? sample.size : avcc_bytes({sample.data, sample.size});
        if (size > u32_max) {
          return std::nullopt;
        }
        payload.video_sizes.push_back(static_cast<std::uint32_t>(size));
        payload.video_offsets.push_back(payload.size);
        payload.size += size;
        ++run.count;
        ++vi;
      } while (vi < video.size() && video[vi].pts_us < deadline);
      payload.runs.push_back(run);
    } else {
      deadline = audio[ai].pts_us + chunk_span_us;
    }
    run_t run{false, ai, 0, payload.size};
    while (ai < audio.size() && (vi >= video.size() || audio[ai].pts_us < deadline)) {
      if (audio[ai].size > u32_max) {
        return std::nullopt;
      }
      payload.audio_offsets.push_back(payload.size);
      payload.size += audio[ai].size;
      ++run.count;
      ++ai;
    }
    if (run.count > 0) {
      payload.runs.push_back(run);
    }
  }
  return payload;
}

struct track_plan_t {
  bool video = true;
  std::uint64_t media_ticks = 0;
  std::vector<std::uint32_t> durations;
  std::vector<std::uint32_t> sizes;
  std::vector<std::uint32_t> keys;  // 1-based sample numbers
  std::vector<const run_t*> runs;
  // elst entries: segment duration (ms) and media time.
  std::vector<std::pair<std::uint64_t, std::int64_t>> edits;
};

void write_elst(writer_t& out, const track_plan_t& track) {
  const auto edts = out.begin_box("edts");
  const auto elst = out.begin_full_box("elst", 1, 0);
  out.u32(static_cast<std::uint32_t>(track.edits.size()));
  for (const auto& [duration, media_time] : track.edits) {
    out.u64(duration);
    out.u64(static_cast<std::uint64_t>(media_time));
    out.u16(1);
    out.u16(0);
  }
  out.end_box(elst);
  out.end_box(edts);
}

void write_stts(writer_t& out, const std::vector<std::uint32_t>& durations) {
  const auto box = out.begin_full_box("stts", 0, 0);
  const auto count_at = out.size();
  out.u32(0);
  std::uint32_t entries = 0;
  for (std::size_t i = 0; i < durations.size();) {
    std::size_t j = i;
    while (j < durations.size() && durations[j] == durations[i]) {
      ++j;
    }
    out.u32(static_cast<std::uint32_t>(j - i));
    out.u32(durations[i]);
    ++entries;
    i = j;
  }
  out.patch_u32(count_at, entries);
  out.end_box(box);
}

void write_stsc(writer_t& out, const std::vector<const run_t*>& runs) {
  const auto box = out.begin_full_box("stsc", 0, 0);
  const auto count_at = out.size();
  out.u32(0);
  std::uint32_t entries = 0;
  std::size_t previous = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i == 0 || runs[i]->count != previous) {
      out.u32(static_cast<std::uint32_t>(i + 1));
      out.u32(static_cast<std::uint32_t>(runs[i]->count));
      out.u32(1);
      ++entries;
    }
    previous = runs[i]->count;
  }
  out.patch_u32(count_at, entries);
  out.end_box(box);
}

// Returns where each chunk offset placeholder is, in chunk order.
std::vector<std::size_t> write_trak(writer_t& out, const stream_info_t& info,
                                    const sps_info_t& sps, const track_plan_t& track,
                                    std::uint64_t movie_ms, bool wide_offsets) {
  const auto trak = out.begin_box("trak");
  write_tkhd(out, track.video ? video_track : audio_track, movie_ms, track.video ? sps.width : 0,
             track.video ? sps.height : 0);
  write_elst(out, track);
  const auto mdia = out.begin_box("mdia");
  write_mdhd(out, track.video ? video_timescale : audio_timescale, track.media_ticks);
  write_hdlr(out, track.video);
  const auto minf = out.begin_box("minf");
  write_media_header_and_dinf(out, track.video);
  const auto stbl = out.begin_box("stbl");
  write_stsd(out, info, sps, track.video);
  write_stts(out, track.durations);
  if (track.video) {
    const auto stss = out.begin_full_box("stss", 0, 0);
    out.u32(static_cast<std::uint32_t>(track.keys.size()));
    for (const auto number : track.keys) {
      out.u32(number);
    }
    out.end_box(stss);
  }
  write_stsc(out, track.runs);
  const auto stsz = out.begin_full_box("stsz", 0, 0);
  out.u32(0);
  out.u32(static_cast<std::uint32_t>(track.sizes.size()));
  for (const auto size : track.sizes) {
    out.u32(size);
  }
  out.end_box(stsz);
  const auto offsets = out.begin_full_box(wide_offsets ? "co64" : "stco", 0, 0);
  out.u32(static_cast<std::uint32_t>(track.runs.size()));
  std::vector<std::size_t> placeholders;
  placeholders.reserve(track.runs.size());
  for (std::size_t i = 0; i < track.runs.size(); ++i) {
    placeholders.push_back(out.size());
    if (wide_offsets) {
      out.u64(0);
    } else {
      out.u32(0);
    }
  }
  out.end_box(offsets);
  out.end_box(stbl);
  out.end_box(minf);
  out.end_box(mdia);
  out.end_box(trak);
  return placeholders;
}

struct header_t {
  writer_t out;
  std::vector<std::size_t> video_slots;
  std::vector<std::size_t> audio_slots;
};

header_t write_header(const stream_info_t& info, const sps_info_t& sps,
                      const track_plan_t& video, const track_plan_t* audio,
                      std::uint64_t movie_ms, bool wide_offsets) {
  header_t header;
  write_ftyp(header.out, "isom", "isom", "iso2", "avc1", "mp41");
  const auto moov = header.out.begin_box("moov");
  write_mvhd(header.out, movie_ms);
  header.video_slots = write_trak(header.out, info, sps, video, movie_ms, wide_offsets);
  if (audio != nullptr) {
    header.audio_slots = write_trak(header.out, info, sps, *audio, movie_ms, wide_offsets);
  }
  header.out.end_box(moov);
  return header;
}

}  // namespace

std::optional<progressive_t> progressive_t::plan(const stream_info_t& info,
                                                 std::span<const video_sample_t> video,
                                                 std::uint64_t end_us,
                                                 std::span<const audio_sample_t> audio) {
  if (info.sps.empty() || info.pps.empty() || video.empty() || info.sps.size() > 0xFFFF ||
      info.pps.size() > 0xFFFF) {
    return std::nullopt;
  }
  const auto sps = parse_sps(info.sps);
  if (!sps) {
    return std::nullopt;
  }
  const bool with_audio = info.audio_codec != audio_codec_e::none && !audio.empty();
  if (!with_audio) {
    audio = {};
  }
  auto payload = plan_payload(video, audio);
  if (!payload) {
    return std::nullopt;
  }

  const auto timing = video_timing(video, video.front().pts_us, end_us);
  track_plan_t video_plan;
  video_plan.video = true;
  video_plan.media_ticks = timing.decode.back() + timing.duration.back();
  video_plan.durations = timing.duration;
  video_plan.sizes = payload->video_sizes;
  for (std::size_t i = 0; i < video.size(); ++i) {
    if (video[i].key) {
      video_plan.keys.push_back(static_cast<std::uint32_t>(i + 1));
    }
  }
  const std::uint64_t movie_ms = (video_plan.media_ticks * 1000 + video_timescale / 2) /
                                 video_timescale;
  video_plan.edits.emplace_back(movie_ms, 0);

  track_plan_t audio_plan;
  audio_plan.video = false;
  for (const auto& run : payload->runs) {
    (run.video ? video_plan : audio_plan).runs.push_back(&run);
  }
  if (with_audio) {
    for (const auto& sample : audio) {
      audio_plan.media_ticks += sample.duration;
      audio_plan.durations.push_back(sample.duration);
      audio_plan.sizes.push_back(static_cast<std::uint32_t>(sample.size));
    }
    const std::int64_t offset = audio_offset_ticks(audio.front().pts_us, video.front().pts_us);
    const std::uint64_t skipped = offset < 0 ? static_cast<std::uint64_t>(-offset) : 0;
    const std::uint64_t edit_ms =
        (audio_plan.media_ticks > skipped ? audio_plan.media_ticks - skipped : 0) * 1000 /
        audio_timescale;
    if (offset > 0) {
      audio_plan.edits.emplace_back(static_cast<std::uint64_t>(offset) / 48, -1);
      audio_plan.edits.emplace_back(edit_ms, 0);
    } else {
      audio_plan.edits.emplace_back(edit_ms, -offset);
    }
  }

  const std::uint64_t payload_bytes = payload->size;
  const bool mdat_64 = wide_mdat(payload_bytes);
  const std::uint64_t mdat_header = mdat_64 ? 16 : 8;
  std::uint64_t last_chunk = 0;
  for (const auto& run : payload->runs) {
    last_chunk = std::max(last_chunk, run.offset);
  }
  auto header = write_header(info, *sps, video_plan, with_audio ? &audio_plan : nullptr, movie_ms,
                             false);
  bool wide_offsets = wide_chunk_offsets(header.out.size() + mdat_header, last_chunk, payload_bytes);
  if (wide_offsets) {
    // Only files past 4 GiB come here: the tables are written again with 64-bit offsets.
    header = write_header(info, *sps, video_plan, with_audio ? &audio_plan : nullptr, movie_ms,
                          true);
  }
  const std::uint64_t media_start = header.out.size() + mdat_header;
  auto patch = [&](const std::vector<std::size_t>& slots, const std::vector<const run_t*>& runs) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
      const std::uint64_t absolute = media_start + runs[i]->offset;
      if (wide_offsets) {
        header.out.patch_u64(slots[i], absolute);
      } else {
        header.out.patch_u32(slots[i], static_cast<std::uint32_t>(absolute));
      }
    }
  };
  patch(header.video_slots, video_plan.runs);
  patch(header.audio_slots, audio_plan.runs);
  if (mdat_64) {
    header.out.u32(1);
    header.out.fourcc("mdat");
    header.out.u64(payload_bytes + 16);
  } else {
    header.out.u32(static_cast<std::uint32_t>(payload_bytes + 8));
    header.out.fourcc("mdat");
  }

  progressive_t file;
  file.head_ = std::move(header.out.bytes());
  file.payload_bytes_ = payload_bytes;
  file.runs_ = std::move(payload->runs);
  file.video_.assign(video.begin(), video.end());
  file.audio_.assign(audio.begin(), audio.end());
  file.video_sizes_ = std::move(payload->video_sizes);
  file.video_offsets_ = std::move(payload->video_offsets);
  file.audio_offsets_ = std::move(payload->audio_offsets);
  file.end_us_ = end_us;
  return file;
}

void progressive_t::write(std::span<std::uint8_t> out) const {
  std::copy(head_.begin(), head_.end(), out.begin());
  std::uint8_t* at = out.data() + head_.size();
  for (const auto& run : runs_) {
    for (std::size_t i = run.first; i < run.first + run.count; ++i) {
      if (!run.video) {
        at = std::copy_n(audio_[i].data, audio_[i].size, at);
      } else if (video_[i].length_prefixed) {
        at = std::copy_n(video_[i].data, video_[i].size, at);
      } else {
        at = write_avcc({video_[i].data, video_[i].size}, at);
      }
    }
  }
}

layout_t progressive_t::layout() const {
  layout_t layout;
  const std::uint64_t media_start = head_.size();
  layout.video.reserve(video_.size());
  for (std::size_t i = 0; i < video_.size(); ++i) {
    layout.video.push_back({video_[i].pts_us, media_start + video_offsets_[i], video_sizes_[i], 0,
                            video_[i].key});
  }
  layout.audio.reserve(audio_.size());
  for (std::size_t i = 0; i < audio_.size(); ++i) {
    layout.audio.push_back({audio_[i].pts_us, media_start + audio_offsets_[i],
                            static_cast<std::uint32_t>(audio_[i].size), audio_[i].duration, false});
  }
  layout.end_us = end_us_;
  return layout;
}

std::vector<std::uint8_t> progressive(const stream_info_t& info,
                                      std::span<const video_sample_t> video, std::uint64_t end_us,
                                      std::span<const audio_sample_t> audio, layout_t* layout) {
  const auto file = progressive_t::plan(info, video, end_us, audio);
  if (!file) {
    return {};
  }
  std::vector<std::uint8_t> bytes(file->size());
  file->write(bytes);
  if (layout != nullptr) {
    *layout = file->layout();
  }
  return bytes;
}

}  // namespace rewind_mp4
