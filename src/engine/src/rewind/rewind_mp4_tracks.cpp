#include "rewind/rewind_mp4_tracks.h"

#include <array>

namespace rewind_mp4 {
namespace {

constexpr std::array<std::uint32_t, 9> unity_matrix = {0x00010000, 0, 0, 0, 0x00010000, 0,
                                                       0,          0, 0x40000000};

void write_matrix(writer_t& out) {
  for (const auto value : unity_matrix) {
    out.u32(value);
  }
}

// Descriptor sizes always take four bytes, seven bits each.
void write_descriptor_header(writer_t& out, std::uint8_t tag, std::uint32_t size) {
  out.u8(tag);
  out.u8(static_cast<std::uint8_t>(((size >> 21) & 0x7F) | 0x80));
  out.u8(static_cast<std::uint8_t>(((size >> 14) & 0x7F) | 0x80));
  out.u8(static_cast<std::uint8_t>(((size >> 7) & 0x7F) | 0x80));
  out.u8(static_cast<std::uint8_t>(size & 0x7F));
}

bool avcc_has_chroma_fields(std::uint8_t profile) {
  return profile == 100 || profile == 110 || profile == 122 || profile == 244;
}

void write_avc1(writer_t& out, const stream_info_t& info, const sps_info_t& sps) {
  const auto entry = out.begin_box("avc1");
  out.zeros(6);
  out.u16(1);
  out.zeros(16);
  out.u16(static_cast<std::uint16_t>(sps.width));
  out.u16(static_cast<std::uint16_t>(sps.height));
  out.u32(0x00480000);
  out.u32(0x00480000);
  out.u32(0);
  out.u16(1);
  constexpr std::string_view compressor = "Kestrove Rewind";
  out.u8(static_cast<std::uint8_t>(compressor.size()));
  out.append({reinterpret_cast<const std::uint8_t*>(compressor.data()), compressor.size()});
  out.zeros(31 - compressor.size());
  out.u16(0x0018);
  out.u16(0xFFFF);
  const auto avcc = out.begin_box("avcC");
  out.u8(1);
  out.u8(sps.profile_idc);
  out.u8(sps.compatibility);
  out.u8(sps.level_idc);
  out.u8(0xFF);
  out.u8(0xE1);
  out.u16(static_cast<std::uint16_t>(info.sps.size()));
  out.append(info.sps);
  out.u8(1);
  out.u16(static_cast<std::uint16_t>(info.pps.size()));
  out.append(info.pps);
  if (avcc_has_chroma_fields(sps.profile_idc)) {
    out.u8(static_cast<std::uint8_t>(0xFC | sps.chroma_format_idc));
    out.u8(static_cast<std::uint8_t>(0xF8 | (sps.luma_bit_depth - 8)));
    out.u8(static_cast<std::uint8_t>(0xF8 | (sps.chroma_bit_depth - 8)));
    out.u8(0);
  }
  out.end_box(avcc);
  out.end_box(entry);
}

void write_mp4a(writer_t& out, const stream_info_t& info) {
  const auto entry = out.begin_box("mp4a");
  out.zeros(6);
  out.u16(1);
  out.zeros(8);
  out.u16(static_cast<std::uint16_t>(info.channels));
  out.u16(16);
  out.u16(0);
  out.u16(0);
  out.u32(info.sample_rate << 16);
  const auto esds = out.begin_full_box("esds", 0, 0);
  const auto config = static_cast<std::uint32_t>(info.audio_config.size());
  write_descriptor_header(out, 3, config + 32);
  out.u16(2);
  out.u8(0);
  write_descriptor_header(out, 4, config + 18);
  out.u8(0x40);
  out.u8(0x15);
  out.u24(0);
  out.u32(info.bitrate);
  out.u32(info.bitrate);
  write_descriptor_header(out, 5, config);
  out.append(info.audio_config);
  write_descriptor_header(out, 6, 1);
  out.u8(2);
  out.end_box(esds);
  out.end_box(entry);
}

}  // namespace

void write_ftyp(writer_t& out, std::string_view major, std::string_view b1, std::string_view b2,
                std::string_view b3, std::string_view b4) {
  const auto box = out.begin_box("ftyp");
  out.fourcc(major);
  out.u32(0);
  for (const auto brand : {b1, b2, b3, b4}) {
    out.fourcc(brand);
  }
  out.end_box(box);
}

void write_mvhd(writer_t& out, std::uint64_t duration_ms) {
  const auto box = out.begin_full_box("mvhd", 1, 0);
  out.u64(0);
  out.u64(0);
  out.u32(1000);
  out.u64(duration_ms);
  out.u32(0x00010000);
  out.u16(0x0100);
  out.zeros(10);
  write_matrix(out);
  out.zeros(24);
  out.u32(3);
  out.end_box(box);
}

void write_tkhd(writer_t& out, std::uint32_t track, std::uint64_t duration_ms,
                std::uint32_t width, std::uint32_t height) {
  const bool audio = track == audio_track;
  const auto box = out.begin_full_box("tkhd", 1, 3);
  out.u64(0);
  out.u64(0);
  out.u32(track);
  out.u32(0);
  out.u64(duration_ms);
  out.zeros(8);
  out.u16(0);
  out.u16(audio ? 1 : 0);
  out.u16(audio ? 0x0100 : 0);
  out.u16(0);
  write_matrix(out);
  out.u32((width & 0xFFFF) << 16);
  out.u32((height & 0xFFFF) << 16);
  out.end_box(box);
}

void write_mdhd(writer_t& out, std::uint32_t timescale, std::uint64_t duration) {
  const auto box = out.begin_full_box("mdhd", 1, 0);
  out.u64(0);
  out.u64(0);
  out.u32(timescale);
  out.u64(duration);
  out.u16(0x55C4);
  out.u16(0);
  out.end_box(box);
}

void write_hdlr(writer_t& out, bool video) {
  const auto box = out.begin_full_box("hdlr", 0, 0);
  out.u32(0);
  out.fourcc(video ? "vide" : "soun");
  out.zeros(12);
  const std::string_view name = video ? "VideoHandler" : "SoundHandler";
  out.append({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
  out.u8(0);
  out.end_box(box);
}

void write_media_header_and_dinf(writer_t& out, bool video) {
  if (video) {
    const auto vmhd = out.begin_full_box("vmhd", 0, 1);
    out.zeros(8);
    out.end_box(vmhd);
  } else {
    const auto smhd = out.begin_full_box("smhd", 0, 0);
    out.u32(0);
    out.end_box(smhd);
  }
  const auto dinf = out.begin_box("dinf");
  const auto dref = out.begin_full_box("dref", 0, 0);
  out.u32(1);
  out.end_box(out.begin_full_box("url ", 0, 1));
  out.end_box(dref);
  out.end_box(dinf);
}

void write_stsd(writer_t& out, const stream_info_t& info, const sps_info_t& sps, bool video) {
  const auto box = out.begin_full_box("stsd", 0, 0);
  out.u32(1);
  if (video) {
    write_avc1(out, info, sps);
  } else {
    write_mp4a(out, info);
  }
  out.end_box(box);
}

}  // namespace rewind_mp4
