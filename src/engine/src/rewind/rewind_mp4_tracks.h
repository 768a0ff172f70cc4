#pragma once
// Boxes both MP4 forms share: movie and track headers, handlers and the sample entries.

#include <cstdint>
#include <string_view>

#include "rewind/rewind_mp4.h"
#include "rewind/rewind_mp4_boxes.h"

namespace rewind_mp4 {

inline constexpr std::uint32_t video_track = 1;
inline constexpr std::uint32_t audio_track = 2;
inline constexpr std::uint32_t video_timescale = 90000;
inline constexpr std::uint32_t audio_timescale = 48000;

void write_ftyp(writer_t& out, std::string_view major, std::string_view b1, std::string_view b2,
                std::string_view b3, std::string_view b4);
void write_mvhd(writer_t& out, std::uint64_t duration_ms);
void write_tkhd(writer_t& out, std::uint32_t track, std::uint64_t duration_ms,
                std::uint32_t width, std::uint32_t height);
void write_mdhd(writer_t& out, std::uint32_t timescale, std::uint64_t duration);
void write_hdlr(writer_t& out, bool video);
// vmhd or smhd, then dinf.
void write_media_header_and_dinf(writer_t& out, bool video);
// stsd with one avc1 or mp4a entry.
void write_stsd(writer_t& out, const stream_info_t& info, const sps_info_t& sps, bool video);

}  // namespace rewind_mp4
