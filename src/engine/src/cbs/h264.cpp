#include "cbs/h264.h"

#include <algorithm>
#include <map>

#include "cbs/bitstream.h"

namespace cbs::h264 {
namespace {

// Limits from the standard; anything beyond is not an SPS we can trust.
constexpr std::uint32_t max_sps_id = 31;
constexpr std::uint32_t max_pps_id = 255;
constexpr std::uint32_t max_cpb_cnt_minus1 = 31;
constexpr std::uint32_t max_ref_frames_in_poc_cycle = 255;

bool has_chroma_info(std::uint8_t profile_idc) {
  switch (profile_idc) {
  case 100:
  case 110:
  case 122:
  case 244:
  case 44:
  case 83:
  case 86:
  case 118:
  case 128:
  case 138:
  case 139:
  case 134:
  case 135:
    return true;
  default:
    return false;
  }
}

bool read_hrd(bit_reader_t& r, hrd_t& h) {
  h.cpb_cnt_minus1 = r.ue();
  if (h.cpb_cnt_minus1 > max_cpb_cnt_minus1) {
    return false;
  }
  h.bit_rate_scale = static_cast<std::uint8_t>(r.u(4));
  h.cpb_size_scale = static_cast<std::uint8_t>(r.u(4));
  for (std::uint32_t i = 0; i <= h.cpb_cnt_minus1; ++i) {
    h.bit_rate_value_minus1[i] = r.ue();
    h.cpb_size_value_minus1[i] = r.ue();
    h.cbr_flag[i] = r.flag();
  }
  h.initial_cpb_removal_delay_length_minus1 = static_cast<std::uint8_t>(r.u(5));
  h.cpb_removal_delay_length_minus1 = static_cast<std::uint8_t>(r.u(5));
  h.dpb_output_delay_length_minus1 = static_cast<std::uint8_t>(r.u(5));
  h.time_offset_length = static_cast<std::uint8_t>(r.u(5));
  return r.ok();
}

void write_hrd(bit_writer_t& w, const hrd_t& h) {
  w.ue(h.cpb_cnt_minus1);
  w.u(4, h.bit_rate_scale);
  w.u(4, h.cpb_size_scale);
  for (std::uint32_t i = 0; i <= h.cpb_cnt_minus1; ++i) {
    w.ue(h.bit_rate_value_minus1[i]);
    w.ue(h.cpb_size_value_minus1[i]);
    w.flag(h.cbr_flag[i]);
  }
  w.u(5, h.initial_cpb_removal_delay_length_minus1);
  w.u(5, h.cpb_removal_delay_length_minus1);
  w.u(5, h.dpb_output_delay_length_minus1);
  w.u(5, h.time_offset_length);
}

bool read_vui(bit_reader_t& r, vui_t& v) {
  if (!read_video_signal(r, v)) {
    return false;
  }
  v.timing_info_present_flag = r.flag();
  if (v.timing_info_present_flag) {
    v.num_units_in_tick = r.u(32);
    v.time_scale = r.u(32);
    v.fixed_frame_rate_flag = r.flag();
  }
  v.nal_hrd_parameters_present_flag = r.flag();
  if (v.nal_hrd_parameters_present_flag && !read_hrd(r, v.nal_hrd)) {
    return false;
  }
  v.vcl_hrd_parameters_present_flag = r.flag();
  if (v.vcl_hrd_parameters_present_flag && !read_hrd(r, v.vcl_hrd)) {
    return false;
  }
  if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag) {
    v.low_delay_hrd_flag = r.flag();
  }
  v.pic_struct_present_flag = r.flag();
  v.bitstream_restriction_flag = r.flag();
  if (v.bitstream_restriction_flag) {
    v.motion_vectors_over_pic_boundaries_flag = r.flag();
    v.max_bytes_per_pic_denom = r.ue();
    v.max_bits_per_mb_denom = r.ue();
    v.log2_max_mv_length_horizontal = r.ue();
    v.log2_max_mv_length_vertical = r.ue();
    v.max_num_reorder_frames = r.ue();
    v.max_dec_frame_buffering = r.ue();
  }
  return r.ok();
}

void write_vui(bit_writer_t& w, const vui_t& v) {
  write_video_signal(w, v);
  w.flag(v.timing_info_present_flag);
  if (v.timing_info_present_flag) {
    w.u(32, v.num_units_in_tick);
    w.u(32, v.time_scale);
    w.flag(v.fixed_frame_rate_flag);
  }
  w.flag(v.nal_hrd_parameters_present_flag);
  if (v.nal_hrd_parameters_present_flag) {
    write_hrd(w, v.nal_hrd);
  }
  w.flag(v.vcl_hrd_parameters_present_flag);
  if (v.vcl_hrd_parameters_present_flag) {
    write_hrd(w, v.vcl_hrd);
  }
  if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag) {
    w.flag(v.low_delay_hrd_flag);
  }
  w.flag(v.pic_struct_present_flag);
  w.flag(v.bitstream_restriction_flag);
  if (v.bitstream_restriction_flag) {
    w.flag(v.motion_vectors_over_pic_boundaries_flag);
    w.ue(v.max_bytes_per_pic_denom);
    w.ue(v.max_bits_per_mb_denom);
    w.ue(v.log2_max_mv_length_horizontal);
    w.ue(v.log2_max_mv_length_vertical);
    w.ue(v.max_num_reorder_frames);
    w.ue(v.max_dec_frame_buffering);
  }
}

// scaling_list(): the deltas are kept as coded, so the list is written back bit for bit.
bool read_scaling_list(bit_reader_t& r, int size, std::vector<std::int32_t>& deltas) {
  int last = 8;
  int next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      const std::int32_t delta = r.se();
      if (delta < -128 || delta > 127 || !r.ok()) {
        return false;
      }
      deltas.push_back(delta);
      next = (last + delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
  return r.ok();
}

} // namespace

std::optional<sps_t> parse_sps(std::span<const std::uint8_t> nal) {
  if (h264_nal_type(nal) != nal_sps) {
    return std::nullopt;
  }
  const bytes_t rbsp = unescape(nal.subspan(1));
  bit_reader_t r{rbsp};
  sps_t s;
  s.nal_header = nal[0];
  s.profile_idc = static_cast<std::uint8_t>(r.u(8));
  s.constraint_flags = static_cast<std::uint8_t>(r.u(8));
  s.level_idc = static_cast<std::uint8_t>(r.u(8));
  s.seq_parameter_set_id = r.ue();
  if (s.seq_parameter_set_id > max_sps_id) {
    return std::nullopt;
  }
  if (has_chroma_info(s.profile_idc)) {
    s.chroma_format_idc = r.ue();
    if (s.chroma_format_idc > 3) {
      return std::nullopt;
    }
    if (s.chroma_format_idc == 3) {
      s.separate_colour_plane_flag = r.flag();
    }
    s.bit_depth_luma_minus8 = r.ue();
    s.bit_depth_chroma_minus8 = r.ue();
    if (s.bit_depth_luma_minus8 > 6 || s.bit_depth_chroma_minus8 > 6) {
      return std::nullopt;
    }
    s.qpprime_y_zero_transform_bypass_flag = r.flag();
    s.seq_scaling_matrix_present_flag = r.flag();
    if (s.seq_scaling_matrix_present_flag) {
      const int lists = s.chroma_format_idc != 3 ? 8 : 12;
      for (int i = 0; i < lists; ++i) {
        s.seq_scaling_list_present_flag[i] = r.flag();
        if (s.seq_scaling_list_present_flag[i] &&
            !read_scaling_list(r, i < 6 ? 16 : 64, s.scaling_list_deltas[i])) {
          return std::nullopt;
        }
      }
    }
  }
  s.log2_max_frame_num_minus4 = r.ue();
  s.pic_order_cnt_type = r.ue();
  if (s.log2_max_frame_num_minus4 > 12 || s.pic_order_cnt_type > 2) {
    return std::nullopt;
  }
  if (s.pic_order_cnt_type == 0) {
    s.log2_max_pic_order_cnt_lsb_minus4 = r.ue();
    if (s.log2_max_pic_order_cnt_lsb_minus4 > 12) {
      return std::nullopt;
    }
  } else if (s.pic_order_cnt_type == 1) {
    s.delta_pic_order_always_zero_flag = r.flag();
    s.offset_for_non_ref_pic = r.se();
    s.offset_for_top_to_bottom_field = r.se();
    const std::uint32_t cycle = r.ue();
    if (cycle > max_ref_frames_in_poc_cycle || !r.ok()) {
      return std::nullopt;
    }
    for (std::uint32_t i = 0; i < cycle; ++i) {
      s.offset_for_ref_frame.push_back(r.se());
    }
  }
  s.max_num_ref_frames = r.ue();
  s.gaps_in_frame_num_value_allowed_flag = r.flag();
  s.pic_width_in_mbs_minus1 = r.ue();
  s.pic_height_in_map_units_minus1 = r.ue();
  s.frame_mbs_only_flag = r.flag();
  if (!s.frame_mbs_only_flag) {
    s.mb_adaptive_frame_field_flag = r.flag();
  }
  s.direct_8x8_inference_flag = r.flag();
  s.frame_cropping_flag = r.flag();
  if (s.frame_cropping_flag) {
    s.frame_crop_left_offset = r.ue();
    s.frame_crop_right_offset = r.ue();
    s.frame_crop_top_offset = r.ue();
    s.frame_crop_bottom_offset = r.ue();
  }
  s.vui_parameters_present_flag = r.flag();
  if (s.vui_parameters_present_flag && !read_vui(r, s.vui)) {
    return std::nullopt;
  }
  if (!r.trailing_bits()) {
    return std::nullopt;
  }
  return s;
}

bytes_t write_sps(const sps_t& s) {
  bit_writer_t w;
  w.u(8, s.profile_idc);
  w.u(8, s.constraint_flags);
  w.u(8, s.level_idc);
  w.ue(s.seq_parameter_set_id);
  if (has_chroma_info(s.profile_idc)) {
    w.ue(s.chroma_format_idc);
    if (s.chroma_format_idc == 3) {
      w.flag(s.separate_colour_plane_flag);
    }
    w.ue(s.bit_depth_luma_minus8);
    w.ue(s.bit_depth_chroma_minus8);
    w.flag(s.qpprime_y_zero_transform_bypass_flag);
    w.flag(s.seq_scaling_matrix_present_flag);
    if (s.seq_scaling_matrix_present_flag) {
      const int lists = s.chroma_format_idc != 3 ? 8 : 12;
      for (int i = 0; i < lists; ++i) {
        w.flag(s.seq_scaling_list_present_flag[i]);
        if (s.seq_scaling_list_present_flag[i]) {
          for (const auto delta : s.scaling_list_deltas[i]) {
            w.se(delta);
          }
        }
      }
    }
  }
  w.ue(s.log2_max_frame_num_minus4);
  w.ue(s.pic_order_cnt_type);
  if (s.pic_order_cnt_type == 0) {
    w.ue(s.log2_max_pic_order_cnt_lsb_minus4);
  } else if (s.pic_order_cnt_type == 1) {
    w.flag(s.delta_pic_order_always_zero_flag);
    w.se(s.offset_for_non_ref_pic);
    w.se(s.offset_for_top_to_bottom_field);
    w.ue(static_cast<std::uint32_t>(s.offset_for_ref_frame.size()));
    for (const auto offset : s.offset_for_ref_frame) {
      w.se(offset);
    }
  }
  w.ue(s.max_num_ref_frames);
  w.flag(s.gaps_in_frame_num_value_allowed_flag);
  w.ue(s.pic_width_in_mbs_minus1);
  w.ue(s.pic_height_in_map_units_minus1);
  w.flag(s.frame_mbs_only_flag);
  if (!s.frame_mbs_only_flag) {
    w.flag(s.mb_adaptive_frame_field_flag);
  }
  w.flag(s.direct_8x8_inference_flag);
  w.flag(s.frame_cropping_flag);
  if (s.frame_cropping_flag) {
    w.ue(s.frame_crop_left_offset);
    w.ue(s.frame_crop_right_offset);
    w.ue(s.frame_crop_top_offset);
    w.ue(s.frame_crop_bottom_offset);
  }
  w.flag(s.vui_parameters_present_flag);
  if (s.vui_parameters_present_flag) {
    write_vui(w, s.vui);
  }
  w.trailing_bits();
  const std::uint8_t header[1] = {s.nal_header};
  return annexb_unit(header, w.bytes());
}

std::optional<pps_ids_t> parse_pps_ids(std::span<const std::uint8_t> nal) {
  if (h264_nal_type(nal) != nal_pps) {
    return std::nullopt;
  }
  // Only the first two codes are needed; a few bytes hold them.
  const bytes_t rbsp = unescape(nal.subspan(1, std::min<std::size_t>(nal.size() - 1, 16)));
  bit_reader_t r{rbsp};
  pps_ids_t ids{r.ue(), r.ue()};
  if (!r.ok() || ids.pps_id > max_pps_id || ids.sps_id > max_sps_id) {
    return std::nullopt;
  }
  return ids;
}

std::optional<std::uint32_t> parse_slice_pps_id(std::span<const std::uint8_t> nal) {
  const int type = h264_nal_type(nal);
  if (type != nal_slice && type != nal_idr_slice) {
    return std::nullopt;
  }
  const bytes_t rbsp = unescape(nal.subspan(1, std::min<std::size_t>(nal.size() - 1, 24)));
  bit_reader_t r{rbsp};
  r.ue(); // first_mb_in_slice
  r.ue(); // slice_type
  const std::uint32_t pps_id = r.ue();
  if (!r.ok() || pps_id > max_pps_id) {
    return std::nullopt;
  }
  return pps_id;
}

std::optional<access_unit_t> read_access_unit(std::span<const std::uint8_t> stream) {
  const auto units = split_annexb(stream);
  if (units.empty()) {
    return std::nullopt;
  }
  access_unit_t au;
  std::map<std::uint32_t, std::size_t> sps_by_id; // index into au.sps
  std::vector<std::span<const std::uint8_t>> sps_bytes;
  std::map<std::uint32_t, std::uint32_t> sps_of_pps;
  std::optional<std::size_t> active;
  for (const auto& unit : units) {
    switch (h264_nal_type(unit.bytes)) {
    case nal_sps:
      if (auto sps = parse_sps(unit.bytes)) {
        sps_by_id[sps->seq_parameter_set_id] = au.sps.size();
        au.sps.push_back(std::move(*sps));
        sps_bytes.push_back(unit.bytes);
      }
      break;
    case nal_pps:
      if (auto ids = parse_pps_ids(unit.bytes)) {
        sps_of_pps[ids->pps_id] = ids->sps_id;
      }
      break;
    case nal_slice:
    case nal_idr_slice:
      if (!active) {
        if (auto pps_id = parse_slice_pps_id(unit.bytes)) {
          auto pps = sps_of_pps.find(*pps_id);
          if (pps != sps_of_pps.end()) {
            auto sps = sps_by_id.find(pps->second);
            if (sps != sps_by_id.end()) {
              active = sps->second;
            }
          }
        }
      }
      break;
    default:
      break;
    }
  }
  if (!active && !au.sps.empty()) {
    active = au.sps.size() - 1;
  }
  if (active) {
    au.active_sps = au.sps[*active];
    au.active_sps_bytes = sps_bytes[*active];
  }
  return au;
}

} // namespace cbs::h264
