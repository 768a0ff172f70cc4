#pragma once
// The opening of the VUI that H.264 and HEVC code alike: sample aspect ratio, overscan,
// video signal type with its colour description, and chroma sample location.

#include <cstdint>

#include "cbs/bitstream.h"

namespace cbs {

struct video_signal_t {
  bool aspect_ratio_info_present_flag = false;
  std::uint8_t aspect_ratio_idc = 0;
  std::uint16_t sar_width = 0;
  std::uint16_t sar_height = 0;

  bool overscan_info_present_flag = false;
  bool overscan_appropriate_flag = false;

  bool video_signal_type_present_flag = false;
  std::uint8_t video_format = 0;
  bool video_full_range_flag = false;
  bool colour_description_present_flag = false;
  std::uint8_t colour_primaries = 0;
  std::uint8_t transfer_characteristics = 0;
  std::uint8_t matrix_coefficients = 0;

  bool chroma_loc_info_present_flag = false;
  std::uint32_t chroma_sample_loc_type_top_field = 0;
  std::uint32_t chroma_sample_loc_type_bottom_field = 0;
};

// aspect_ratio_idc that carries an explicit sar_width and sar_height.
inline constexpr std::uint8_t extended_sar = 255;

inline bool read_video_signal(bit_reader_t& r, video_signal_t& v) {
  v.aspect_ratio_info_present_flag = r.flag();
  if (v.aspect_ratio_info_present_flag) {
    v.aspect_ratio_idc = static_cast<std::uint8_t>(r.u(8));
    if (v.aspect_ratio_idc == extended_sar) {
      v.sar_width = static_cast<std::uint16_t>(r.u(16));
      v.sar_height = static_cast<std::uint16_t>(r.u(16));
    }
  }
  v.overscan_info_present_flag = r.flag();
  if (v.overscan_info_present_flag) {
    v.overscan_appropriate_flag = r.flag();
  }
  v.video_signal_type_present_flag = r.flag();
  if (v.video_signal_type_present_flag) {
    v.video_format = static_cast<std::uint8_t>(r.u(3));
    v.video_full_range_flag = r.flag();
    v.colour_description_present_flag = r.flag();
    if (v.colour_description_present_flag) {
      v.colour_primaries = static_cast<std::uint8_t>(r.u(8));
      v.transfer_characteristics = static_cast<std::uint8_t>(r.u(8));
      v.matrix_coefficients = static_cast<std::uint8_t>(r.u(8));
    }
  }
  v.chroma_loc_info_present_flag = r.flag();
  if (v.chroma_loc_info_present_flag) {
    v.chroma_sample_loc_type_top_field = r.ue();
    v.chroma_sample_loc_type_bottom_field = r.ue();
  }
  return r.ok();
}

inline void write_video_signal(bit_writer_t& w, const video_signal_t& v) {
  w.flag(v.aspect_ratio_info_present_flag);
  if (v.aspect_ratio_info_present_flag) {
    w.u(8, v.aspect_ratio_idc);
    if (v.aspect_ratio_idc == extended_sar) {
      w.u(16, v.sar_width);
      w.u(16, v.sar_height);
    }
  }
  w.flag(v.overscan_info_present_flag);
  if (v.overscan_info_present_flag) {
    w.flag(v.overscan_appropriate_flag);
  }
  w.flag(v.video_signal_type_present_flag);
  if (v.video_signal_type_present_flag) {
    w.u(3, v.video_format);
    w.flag(v.video_full_range_flag);
    w.flag(v.colour_description_present_flag);
    if (v.colour_description_present_flag) {
      w.u(8, v.colour_primaries);
      w.u(8, v.transfer_characteristics);
      w.u(8, v.matrix_coefficients);
    }
  }
  w.flag(v.chroma_loc_info_present_flag);
  if (v.chroma_loc_info_present_flag) {
    w.ue(v.chroma_sample_loc_type_top_field);
    w.ue(v.chroma_sample_loc_type_bottom_field);
  }
}

} // namespace cbs
