// The fragmented form: the initialisation segment and the movie fragments of viewer streams.
#include "rewind/rewind_mp4.h"

#include <algorithm>
#include <limits>

#include "rewind/rewind_mp4_boxes.h"
#include "rewind/rewind_mp4_timing.h"
#include "rewind/rewind_mp4_tracks.h"

namespace rewind_mp4 {
namespace {

void write_empty_tables(writer_t& out) {
  for (const auto type : {"stts", "stsc", "stco"}) {
    const auto box = out.begin_full_box(type, 0, 0);
    out.u32(0);
    out.end_box(box);
  }
  const auto stsz = out.begin_full_box("stsz", 0, 0);
  out.u32(0);
  out.u32(0);
  out.end_box(stsz);
}

void write_empty_trak(writer_t& out, const stream_info_t& info, const sps_info_t& sps,
                      bool video) {
  const auto trak = out.begin_box("trak");
  write_tkhd(out, video ? video_track : audio_track, 0, video ? sps.width : 0,
             video ? sps.height : 0);
  const auto mdia = out.begin_box("mdia");
  write_mdhd(out, video ? video_timescale : audio_timescale, 0);
  write_hdlr(out, video);
  const auto minf = out.begin_box("minf");
  write_media_header_and_dinf(out, video);
  const auto stbl = out.begin_box("stbl");
  write_stsd(out, info, sps, video);
  write_empty_tables(out);
  out.end_box(stbl);
  out.end_box(minf);
  out.end_box(mdia);
  out.end_box(trak);
}

void write_trex(writer_t& out, std::uint32_t track) {
  const auto box = out.begin_full_box("trex", 0, 0);
  out.u32(track);
  out.u32(1);
  out.u32(0);
  out.u32(0);
  out.u32(0);
  out.end_box(box);
}

void write_tfhd_tfdt(writer_t& out, std::uint32_t track, std::uint64_t base_decode) {
  const auto tfhd = out.begin_full_box("tfhd", 0, 0x020000);
  out.u32(track);
  out.end_box(tfhd);
  const auto tfdt = out.begin_full_box("tfdt", 1, 0);
  out.u64(base_decode);
  out.end_box(tfdt);
}

}  // namespace

std::vector<std::uint8_t> init_segment(const stream_info_t& info) {
  if (info.sps.empty() || info.pps.empty() || info.sps.size() > 0xFFFF ||
      info.pps.size() > 0xFFFF) {
    return {};
  }
  const auto sps = parse_sps(info.sps);
  if (!sps) {
    return {};
  }
  const bool audio = info.audio_codec != audio_codec_e::none;
  writer_t out;
  write_ftyp(out, "iso6", "iso6", "cmfc", "avc1", "mp41");
  const auto moov = out.begin_box("moov");
  write_mvhd(out, 0);
  write_empty_trak(out, info, *sps, true);
  if (audio) {
    write_empty_trak(out, info, *sps, false);
  }
  const auto mvex = out.begin_box("mvex");
  write_trex(out, video_track);
  if (audio) {
    write_trex(out, audio_track);
  }
  out.end_box(mvex);
  out.end_box(moov);
  return std::move(out.bytes());
}

std::optional<fragment_t> fragment_t::plan(std::uint32_t sequence, std::uint64_t base_us,
                                           std::span<const video_sample_t> video,
                                           std::uint64_t end_us,
                                           std::span<const audio_sample_t> audio) {
  // Sizes first, so the pictures are converted once, straight into the memory written: no
  // other copy of recorded media is made.
  std::vector<std::uint32_t> sizes;
  sizes.reserve(video.size());
  std::uint64_t picture_bytes = 0;
  for (const auto& sample : video) {
    sizes.push_back(static_cast<std::uint32_t>(avcc_bytes({sample.data, sample.size})));
    picture_bytes += sizes.back();
  }
  std::uint64_t sound_bytes = 0;
  for (const auto& sample : audio) {
    sound_bytes += sample.size;
  }
  // A fragment's sizes and data offsets are 32-bit; a viewer's fragment holds well under a
  // second, so anything near 4 GiB is a caller's mistake.
  if (picture_bytes + sound_bytes > std::numeric_limits<std::uint32_t>::max() / 2) {
    return std::nullopt;
  }
  const auto timing = video_timing(video, base_us, end_us);

  writer_t out;
  const auto moof = out.begin_box("moof");
  const auto mfhd = out.begin_full_box("mfhd", 0, 0);
  out.u32(sequence);
  out.end_box(mfhd);
  std::size_t video_offset_at = 0;
  std::size_t audio_offset_at = 0;
  if (!video.empty()) {
    const auto traf = out.begin_box("traf");
    write_tfhd_tfdt(out, video_track, timing.decode.front());
    const auto trun = out.begin_full_box("trun", 0, 0x000701);
    out.u32(static_cast<std::uint32_t>(video.size()));
    video_offset_at = out.size();
    out.u32(0);
    for (std::size_t i = 0; i < video.size(); ++i) {
      out.u32(timing.duration[i]);
      out.u32(sizes[i]);
      out.u32(video[i].key ? 0x02000000 : 0x01010000);
    }
    out.end_box(trun);
    out.end_box(traf);
  }
  if (!audio.empty()) {
    const auto traf = out.begin_box("traf");
    write_tfhd_tfdt(out, audio_track, ticks_since(audio.front().pts_us, base_us, audio_timescale));
    const auto trun = out.begin_full_box("trun", 0, 0x000301);
    out.u32(static_cast<std::uint32_t>(audio.size()));
    audio_offset_at = out.size();
    out.u32(0);
    for (const auto& sample : audio) {
      out.u32(sample.duration);
      out.u32(static_cast<std::uint32_t>(sample.size));
    }
    out.end_box(trun);
    out.end_box(traf);
  }
  out.end_box(moof);
  const std::uint64_t moof_size = out.size();
  if (video_offset_at != 0) {
    out.patch_u32(video_offset_at, static_cast<std::uint32_t>(moof_size + 8));
  }
  if (audio_offset_at != 0) {
    out.patch_u32(audio_offset_at, static_cast<std::uint32_t>(moof_size + 8 + picture_bytes));
  }

  out.u32(static_cast<std::uint32_t>(8 + picture_bytes + sound_bytes));
  out.fourcc("mdat");
  fragment_t planned;
  planned.head_ = std::move(out.bytes());
  planned.media_bytes_ = picture_bytes + sound_bytes;
  planned.video_.assign(video.begin(), video.end());
  planned.audio_.assign(audio.begin(), audio.end());
  return planned;
}

void fragment_t::write(std::span<std::uint8_t> out) const {
  std::uint8_t* at = std::copy(head_.begin(), head_.end(), out.data());
  for (const auto& sample : video_) {
    at = write_avcc({sample.data, sample.size}, at);
  }
  for (const auto& sample : audio_) {
    at = std::copy_n(sample.data, sample.size, at);
  }
}

std::vector<std::uint8_t> fragment(std::uint32_t sequence, std::uint64_t base_us,
                                   std::span<const video_sample_t> video, std::uint64_t end_us,
                                   std::span<const audio_sample_t> audio) {
  const auto planned = fragment_t::plan(sequence, base_us, video, end_us, audio);
  if (!planned) {
    return {};
  }
  std::vector<std::uint8_t> bytes(planned->size());
  planned->write(bytes);
  return bytes;
}

}  // namespace rewind_mp4
