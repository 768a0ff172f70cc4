#include "kp_decode/h264_bitstream.h"

#include <algorithm>

namespace kp_decode::h264_bitstream {

namespace {

bool has_chroma_elements(std::int32_t profile_idc) {
  switch (profile_idc) {
  case 44:
  case 83:
  case 86:
  case 100:
  case 110:
  case 118:
  case 122:
  case 128:
  case 134:
  case 138:
  case 139:
  case 244:
    return true;
  default:
    return false;
  }
}

void read_scaling_list(Bs& bs, std::int32_t* list, int size, std::int32_t& use_default) {
  std::int32_t last = 8;
  std::int32_t next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      const std::int64_t delta = bs.read_se();
      // A delta far outside −128..127 still lands in 0..255.
      next = static_cast<std::int32_t>(((last + delta) % 256 + 256) % 256);
      use_default = (j == 0 && next == 0) ? 1 : 0;
    }
    list[j] = next == 0 ? last : next;
    last = list[j];
  }
}

void write_scaling_list(Bs& bs, const std::int32_t* list, int size, std::int32_t use_default) {
  if (use_default) {
    bs.write_se(-8);
    return;
  }
  // The list ends early at the coefficient from which the rest repeat the one before it.
  int run_start = size;
  while (run_start > 1 && list[run_start - 1] == list[size - 1]) {
    --run_start;
  }
  std::int32_t last = 8;
  for (int j = 0; j < size; ++j) {
    const bool ends_here = j > 0 && j >= run_start && list[j] == list[j - 1];
    const std::int32_t target = ends_here ? 0 : list[j];
    std::int32_t delta = target - last;
    while (delta > 127) {
      delta -= 256;
    }
    while (delta < -128) {
      delta += 256;
    }
    bs.write_se(delta);
    if (ends_here) {
      return;
    }
    last = list[j];
  }
}

void read_vui(Bs& bs, SpsRecord& r) {
  r.aspect_ratio_info_present_flag = static_cast<std::int32_t>(bs.read_bit());
  if (r.aspect_ratio_info_present_flag) {
    r.aspect_ratio_idc = bs.read_u8();
    if (r.aspect_ratio_idc == 255) {
      r.sar_width = static_cast<std::int32_t>(bs.read_bits(16));
      r.sar_height = static_cast<std::int32_t>(bs.read_bits(16));
    }
  }
  r.overscan_info_present_flag = static_cast<std::int32_t>(bs.read_bit());
  if (r.overscan_info_present_flag) {
    r.overscan_appropriate_flag = static_cast<std::int32_t>(bs.read_bit());
  }
  r.video_signal_type_present_flag = static_cast<std::int32_t>(bs.read_bit());
  if (r.video_signal_type_present_flag) {
    r.video_format = static_cast<std::int32_t>(bs.read_bits(3));
    r.video_full_range_flag = static_cast<std::int32_t>(bs.read_bit());
    r.colour_description_present_flag = static_cast<std::int32_t>(bs.read_bit());
    if (r.colour_description_present_flag) {
      r.colour_primaries = bs.read_u8();
      r.transfer_characteristics = bs.read_u8();
      r.matrix_coefficients = bs.read_u8();
    }
  }
  r.chroma_loc_info_present_flag = static_cast<std::int32_t>(bs.read_bit());
  if (r.chroma_loc_info_present_flag) {
    r.chroma_sample_loc_type_top_field = static_cast<std::int32_t>(bs.read_ue());
    r.chroma_sample_loc_type_bottom_field = static_cast<std::int32_t>(bs.read_ue());
  }
  r.timing_info_present_flag = static_cast<std::int32_t>(bs.read_bit());
  if (r.timing_info_present_flag) {
    r.num_units_in_tick = static_cast<std::int32_t>(bs.read_bits(32));
    r.time_scale = static_cast<std::int32_t>(bs.read_bits(32));
    r.fixed_frame_rate_flag = static_cast<std::int32_t>(bs.read_bit());
  }
  r.nal_hrd_parameters_present_flag = static_cast<std::int32_t>(bs.read_bit());
  if (r.nal_hrd_parameters_present_flag) {
    read_hrd_parameters(bs, r.nal_hrd);
  }
  r.vcl_hrd_parameters_present_flag = static_cast<std::int32_t>(bs.read_bit());
  if (r.vcl_hrd_parameters_present_flag) {
    read_hrd_parameters(bs, r.vcl_hrd);
  }
  if (r.nal_hrd_parameters_present_flag || r.vcl_hrd_parameters_present_flag) {
    r.low_delay_hrd_flag = static_cast<std::int32_t>(bs.read_bit());
  }
  r.pic_struct_present_flag = static_cast<std::int32_t>(bs.read_bit());
  r.bitstream_restriction_flag = static_cast<std::int32_t>(bs.read_bit());
  if (r.bitstream_restriction_flag) {
    r.motion_vectors_over_pic_boundaries_flag = static_cast<std::int32_t>(bs.read_bit());
    r.max_bytes_per_pic_denom = static_cast<std::int32_t>(bs.read_ue());
    r.max_bits_per_mb_denom = static_cast<std::int32_t>(bs.read_ue());
    r.log2_max_mv_length_horizontal = static_cast<std::int32_t>(bs.read_ue());
    r.log2_max_mv_length_vertical = static_cast<std::int32_t>(bs.read_ue());
    r.max_num_reorder_frames = static_cast<std::int32_t>(bs.read_ue());
    r.max_dec_frame_buffering = static_cast<std::int32_t>(bs.read_ue());
  }
}

void write_vui(Bs& bs, SpsRecord& r) {
  auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
  bs.write_bit(u(r.aspect_ratio_info_present_flag));
  if (r.aspect_ratio_info_present_flag) {
    bs.write_u8(static_cast<std::uint8_t>(r.aspect_ratio_idc));
    if (r.aspect_ratio_idc == 255) {
      bs.write_bits(u(r.sar_width), 16);
      bs.write_bits(u(r.sar_height), 16);
    }
  }
  bs.write_bit(u(r.overscan_info_present_flag));
  if (r.overscan_info_present_flag) {
    bs.write_bit(u(r.overscan_appropriate_flag));
  }
  bs.write_bit(u(r.video_signal_type_present_flag));
  if (r.video_signal_type_present_flag) {
    bs.write_bits(u(r.video_format), 3);
    bs.write_bit(u(r.video_full_range_flag));
    bs.write_bit(u(r.colour_description_present_flag));
    if (r.colour_description_present_flag) {
      bs.write_u8(static_cast<std::uint8_t>(r.colour_primaries));
      bs.write_u8(static_cast<std::uint8_t>(r.transfer_characteristics));
      bs.write_u8(static_cast<std::uint8_t>(r.matrix_coefficients));
    }
  }
  bs.write_bit(u(r.chroma_loc_info_present_flag));
  if (r.chroma_loc_info_present_flag) {
    bs.write_ue(u(r.chroma_sample_loc_type_top_field));
    bs.write_ue(u(r.chroma_sample_loc_type_bottom_field));
  }
  bs.write_bit(u(r.timing_info_present_flag));
  if (r.timing_info_present_flag) {
    bs.write_bits(u(r.num_units_in_tick), 32);
    bs.write_bits(u(r.time_scale), 32);
    bs.write_bit(u(r.fixed_frame_rate_flag));
  }
  bs.write_bit(u(r.nal_hrd_parameters_present_flag));
  if (r.nal_hrd_parameters_present_flag) {
    write_hrd_parameters(bs, r.nal_hrd);
  }
  bs.write_bit(u(r.vcl_hrd_parameters_present_flag));
  if (r.vcl_hrd_parameters_present_flag) {
    write_hrd_parameters(bs, r.vcl_hrd);
  }
  if (r.nal_hrd_parameters_present_flag || r.vcl_hrd_parameters_present_flag) {
    bs.write_bit(u(r.low_delay_hrd_flag));
  }
  bs.write_bit(u(r.pic_struct_present_flag));
  bs.write_bit(u(r.bitstream_restriction_flag));
  if (r.bitstream_restriction_flag) {
    bs.write_bit(u(r.motion_vectors_over_pic_boundaries_flag));
    bs.write_ue(u(r.max_bytes_per_pic_denom));
    bs.write_ue(u(r.max_bits_per_mb_denom));
    bs.write_ue(u(r.log2_max_mv_length_horizontal));
    bs.write_ue(u(r.log2_max_mv_length_vertical));
    bs.write_ue(u(r.max_num_reorder_frames));
    bs.write_ue(u(r.max_dec_frame_buffering));
  }
}

} // namespace

// --- Bs ---------------------------------------------------------------------------------

void Bs::advance() {
  if (--bits_left_ == 0) {
    bits_left_ = 8;
    ++pos_;
  }
}

std::uint32_t Bs::read_bit() {
  std::uint32_t bit = 0;
  if (pos_ < capacity_) {
    bit = (data_[pos_] >> (bits_left_ - 1)) & 1u;
  }
  advance();
  return bit;
}

std::uint32_t Bs::read_bits(int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) {
    value = (value << 1) | read_bit();
  }
  return value;
}

std::uint32_t Bs::read_ue() {
  int zeros = 0;
  while (zeros < 32 && pos_ < capacity_ && read_bit() == 0) {
    ++zeros;
  }
  if (zeros >= 32) {
    return 0;
  }
  const std::uint64_t value = (std::uint64_t{1} << zeros) - 1 + read_bits(zeros);
  return static_cast<std::uint32_t>(value);
}

std::int32_t Bs::read_se() {
  const std::uint32_t k = read_ue();
  if (k & 1u) {
    return static_cast<std::int32_t>((k >> 1) + 1);
  }
  return -static_cast<std::int32_t>(k >> 1);
}

void Bs::write_bit(std::uint32_t bit) {
  if (pos_ < capacity_) {
    if (bit & 1u) {
      data_[pos_] = static_cast<std::uint8_t>(data_[pos_] | (1u << (bits_left_ - 1)));
    } else {
      data_[pos_] = static_cast<std::uint8_t>(data_[pos_] & ~(1u << (bits_left_ - 1)));
    }
  }
  advance();
}

void Bs::write_bits(std::uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    write_bit((value >> i) & 1u);
  }
}

void Bs::write_ue(std::uint32_t value) {
  if (value == 0) {
    write_bit(1);
    return;
  }
  const std::uint64_t v = std::uint64_t{value} + 1;
  int bits = 0;
  while ((v >> bits) > 1) {
    ++bits;
  }
  write_bits(0, bits);
  for (int i = bits; i >= 0; --i) {
    write_bit(static_cast<std::uint32_t>((v >> i) & 1u));
  }
}

void Bs::write_se(std::int32_t value) {
  if (value > 0) {
    write_ue(static_cast<std::uint32_t>(2 * std::int64_t{value} - 1));
  } else {
    write_ue(static_cast<std::uint32_t>(-2 * std::int64_t{value}));
  }
}

// --- hrd_parameters -----------------------------------------------------------------------

void read_hrd_parameters(Bs& bs, HrdParameters& h) {
  h.cpb_cnt_minus1 = static_cast<std::int32_t>(std::min<std::uint32_t>(bs.read_ue(), 31));
  h.bit_rate_scale = static_cast<std::int32_t>(bs.read_bits(4));
  h.cpb_size_scale = static_cast<std::int32_t>(bs.read_bits(4));
  for (int i = 0; i <= h.cpb_cnt_minus1; ++i) {
    h.bit_rate_value_minus1[i] = static_cast<std::int32_t>(bs.read_ue());
    h.cpb_size_value_minus1[i] = static_cast<std::int32_t>(bs.read_ue());
    h.cbr_flag[i] = static_cast<std::int32_t>(bs.read_bit());
  }
  h.initial_cpb_removal_delay_length_minus1 = static_cast<std::int32_t>(bs.read_bits(5));
  h.cpb_removal_delay_length_minus1 = static_cast<std::int32_t>(bs.read_bits(5));
  h.dpb_output_delay_length_minus1 = static_cast<std::int32_t>(bs.read_bits(5));
  h.time_offset_length = static_cast<std::int32_t>(bs.read_bits(5));
}

void write_hrd_parameters(Bs& bs, HrdParameters& h) {
  if (h.cpb_cnt_minus1 >= 32 || h.cpb_cnt_minus1 < 0) {
    h.cpb_cnt_minus1 = 31;
  }
  bs.write_ue(static_cast<std::uint32_t>(h.cpb_cnt_minus1));
  bs.write_bits(static_cast<std::uint32_t>(h.bit_rate_scale), 4);
  bs.write_bits(static_cast<std::uint32_t>(h.cpb_size_scale), 4);
  for (int i = 0; i <= h.cpb_cnt_minus1; ++i) {
    bs.write_ue(static_cast<std::uint32_t>(h.bit_rate_value_minus1[i]));
    bs.write_ue(static_cast<std::uint32_t>(h.cpb_size_value_minus1[i]));
    bs.write_bit(static_cast<std::uint32_t>(h.cbr_flag[i]));
  }
  bs.write_bits(static_cast<std::uint32_t>(h.initial_cpb_removal_delay_length_minus1), 5);
  bs.write_bits(static_cast<std::uint32_t>(h.cpb_removal_delay_length_minus1), 5);
  bs.write_bits(static_cast<std::uint32_t>(h.dpb_output_delay_length_minus1), 5);
  bs.write_bits(static_cast<std::uint32_t>(h.time_offset_length), 5);
}

// --- SPS ----------------------------------------------------------------------------------

ReadResult read_nal_unit(SpsRecord& r, std::span<const std::uint8_t> nal) {
  ReadResult result;
  result.consumed = nal.size();
  if (nal.empty()) {
    result.consumed = 0;
    return result;
  }
  std::vector<std::uint8_t> rbsp;
  rbsp.reserve(nal.size());
  int zeros = 0;
  for (std::size_t i = 0; i < nal.size(); ++i) {
    const std::uint8_t b = nal[i];
    if (zeros >= 2) {
      if (b <= 0x02) {
        return result;
      }
      if (b == 0x03) {
        if (i + 1 < nal.size() && nal[i + 1] > 0x03) {
          return result;
        }
        zeros = 0;
        continue;
      }
    }
    rbsp.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }

  Bs bs{rbsp.data(), rbsp.size()};
  const std::uint8_t header = bs.read_u8();
  const std::int32_t ref_idc = (header >> 5) & 0x03;
  const std::int32_t type = header & 0x1F;
  if (type != 7) {
    return result;
  }
  r = SpsRecord{};
  r.nal_ref_idc = ref_idc;
  r.nal_unit_type = type;
  auto flag = [&bs] { return static_cast<std::int32_t>(bs.read_bit()); };
  auto ue = [&bs] { return static_cast<std::int32_t>(bs.read_ue()); };

  r.profile_idc = bs.read_u8();
  r.constraint_set0_flag = flag();
  r.constraint_set1_flag = flag();
  r.constraint_set2_flag = flag();
  r.constraint_set3_flag = flag();
  r.constraint_set4_flag = flag();
  r.constraint_set5_flag = flag();
  r.reserved_zero_2bits = static_cast<std::int32_t>(bs.read_bits(2));
  r.level_idc = bs.read_u8();
  r.seq_parameter_set_id = ue();
  if (has_chroma_elements(r.profile_idc)) {
    r.chroma_format_idc = ue();
    if (r.chroma_format_idc == 3) {
      r.separate_colour_plane_flag = flag();
    }
    r.bit_depth_luma_minus8 = ue();
    r.bit_depth_chroma_minus8 = ue();
    r.qpprime_y_zero_transform_bypass_flag = flag();
    r.seq_scaling_matrix_present_flag = flag();
    if (r.seq_scaling_matrix_present_flag) {
      const int lists = r.chroma_format_idc != 3 ? 8 : 12;
      for (int i = 0; i < lists; ++i) {
        r.seq_scaling_list_present_flag[i] = flag();
        if (r.seq_scaling_list_present_flag[i]) {
          if (i < 6) {
            read_scaling_list(bs, r.ScalingList4x4[i].data(), 16, r.UseDefaultScalingMatrixFlag[i]);
          } else {
            read_scaling_list(bs, r.ScalingList8x8[i - 6].data(), 64,
                              r.UseDefaultScalingMatrixFlag[i]);
          }
        }
      }
    }
  }
  r.log2_max_frame_num_minus4 = ue();
  r.pic_order_cnt_type = ue();
  if (r.pic_order_cnt_type == 0) {
    r.log2_max_pic_order_cnt_lsb_minus4 = ue();
  } else if (r.pic_order_cnt_type == 1) {
    r.delta_pic_order_always_zero_flag = flag();
    r.offset_for_non_ref_pic = bs.read_se();
    r.offset_for_top_to_bottom_field = bs.read_se();
    r.num_ref_frames_in_pic_order_cnt_cycle =
        static_cast<std::int32_t>(std::min<std::uint32_t>(bs.read_ue(), 256));
    for (int i = 0; i < r.num_ref_frames_in_pic_order_cnt_cycle; ++i) {
      r.offset_for_ref_frame[i] = bs.read_se();
    }
  }
  r.max_num_ref_frames = ue();
  r.gaps_in_frame_num_value_allowed_flag = flag();
  r.pic_width_in_mbs_minus1 = ue();
  r.pic_height_in_map_units_minus1 = ue();
  r.frame_mbs_only_flag = flag();
  if (!r.frame_mbs_only_flag) {
    r.mb_adaptive_frame_field_flag = flag();
  }
  r.direct_8x8_inference_flag = flag();
  r.frame_cropping_flag = flag();
  if (r.frame_cropping_flag) {
    r.frame_crop_left_offset = ue();
    r.frame_crop_right_offset = ue();
    r.frame_crop_top_offset = ue();
    r.frame_crop_bottom_offset = ue();
  }
  r.vui_parameters_present_flag = flag();
  if (r.vui_parameters_present_flag) {
    read_vui(bs, r);
  }
  // The stop bit of rbsp_trailing_bits must still lie inside the data.
  result.failed = bs.bit_pos() + 1 > std::uint64_t{rbsp.size()} * 8u;
  return result;
}

WriteResult write_nal_unit(SpsRecord& r, std::uint8_t* out, std::size_t capacity) {
  WriteResult result;
  if (r.nal_unit_type != 7) {
    return result;
  }
  std::vector<std::uint8_t> scratch(capacity, 0);
  Bs bs{scratch.data(), scratch.size()};
  auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };

  bs.write_bit(0);
  bs.write_bits(u(r.nal_ref_idc), 2);
  bs.write_bits(u(r.nal_unit_type), 5);
  bs.write_u8(static_cast<std::uint8_t>(r.profile_idc));
  bs.write_bit(u(r.constraint_set0_flag));
  bs.write_bit(u(r.constraint_set1_flag));
  bs.write_bit(u(r.constraint_set2_flag));
  bs.write_bit(u(r.constraint_set3_flag));
  bs.write_bit(u(r.constraint_set4_flag));
  bs.write_bit(u(r.constraint_set5_flag));
  bs.write_bits(u(r.reserved_zero_2bits), 2);
  bs.write_u8(static_cast<std::uint8_t>(r.level_idc));
  bs.write_ue(u(r.seq_parameter_set_id));
  if (has_chroma_elements(r.profile_idc)) {
    bs.write_ue(u(r.chroma_format_idc));
    if (r.chroma_format_idc == 3) {
      bs.write_bit(u(r.separate_colour_plane_flag));
    }
    bs.write_ue(u(r.bit_depth_luma_minus8));
    bs.write_ue(u(r.bit_depth_chroma_minus8));
    bs.write_bit(u(r.qpprime_y_zero_transform_bypass_flag));
    bs.write_bit(u(r.seq_scaling_matrix_present_flag));
    if (r.seq_scaling_matrix_present_flag) {
      const int lists = r.chroma_format_idc != 3 ? 8 : 12;
      for (int i = 0; i < lists; ++i) {
        bs.write_bit(u(r.seq_scaling_list_present_flag[i]));
        if (r.seq_scaling_list_present_flag[i]) {
          if (i < 6) {
            write_scaling_list(bs, r.ScalingList4x4[i].data(), 16,
                               r.UseDefaultScalingMatrixFlag[i]);
          } else {
            write_scaling_list(bs, r.ScalingList8x8[i - 6].data(), 64,
                               r.UseDefaultScalingMatrixFlag[i]);
          }
        }
      }
    }
  }
  bs.write_ue(u(r.log2_max_frame_num_minus4));
  bs.write_ue(u(r.pic_order_cnt_type));
  if (r.pic_order_cnt_type == 0) {
    bs.write_ue(u(r.log2_max_pic_order_cnt_lsb_minus4));
  } else if (r.pic_order_cnt_type == 1) {
    bs.write_bit(u(r.delta_pic_order_always_zero_flag));
    bs.write_se(r.offset_for_non_ref_pic);
    bs.write_se(r.offset_for_top_to_bottom_field);
    if (r.num_ref_frames_in_pic_order_cnt_cycle > 256 ||
        r.num_ref_frames_in_pic_order_cnt_cycle < 0) {
      r.num_ref_frames_in_pic_order_cnt_cycle = 256;
    }
    bs.write_ue(u(r.num_ref_frames_in_pic_order_cnt_cycle));
    for (int i = 0; i < r.num_ref_frames_in_pic_order_cnt_cycle; ++i) {
      bs.write_se(r.offset_for_ref_frame[i]);
    }
  }
  bs.write_ue(u(r.max_num_ref_frames));
  bs.write_bit(u(r.gaps_in_frame_num_value_allowed_flag));
  bs.write_ue(u(r.pic_width_in_mbs_minus1));
  bs.write_ue(u(r.pic_height_in_map_units_minus1));
  bs.write_bit(u(r.frame_mbs_only_flag));
  if (!r.frame_mbs_only_flag) {
    bs.write_bit(u(r.mb_adaptive_frame_field_flag));
  }
  bs.write_bit(u(r.direct_8x8_inference_flag));
  bs.write_bit(u(r.frame_cropping_flag));
  if (r.frame_cropping_flag) {
    bs.write_ue(u(r.frame_crop_left_offset));
    bs.write_ue(u(r.frame_crop_right_offset));
    bs.write_ue(u(r.frame_crop_top_offset));
    bs.write_ue(u(r.frame_crop_bottom_offset));
  }
  bs.write_bit(u(r.vui_parameters_present_flag));
  if (r.vui_parameters_present_flag) {
    write_vui(bs, r);
  }
  bs.write_bit(1);
  while (bs.bits_left() != 8) {
    bs.write_bit(0);
  }
  if (bs.byte_pos() > capacity) {
    return result;
  }

  std::size_t n = 0;
  auto put = [&](std::uint8_t b) {
    if (n >= capacity) {
      return false;
    }
    out[n++] = b;
    return true;
  };
  if (!put(0)) {
    return result;
  }
  int zeros = 0;
  for (std::size_t i = 0; i < bs.byte_pos(); ++i) {
    const std::uint8_t b = scratch[i];
    if (zeros >= 2 && b <= 0x03) {
      if (!put(0x03)) {
        return result;
      }
      zeros = 0;
    }
    if (!put(b)) {
      return result;
    }
    zeros = b == 0 ? zeros + 1 : 0;
  }
  result.failed = false;
  result.written = n;
  return result;
}

std::vector<std::uint8_t> fixup_sps(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  std::size_t start = bytes.size();
  for (std::size_t i = 0; i + 2 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      start = i + 3;
      break;
    }
  }
  if (start >= bytes.size()) {
    return copy;
  }
  std::size_t end = bytes.size();
  for (std::size_t i = start; i + 2 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] <= 1) {
      end = i;
      break;
    }
  }
  if (end == start) {
    return copy;
  }
  SpsRecord record;
  if (read_nal_unit(record, bytes.subspan(start, end - start)).failed) {
    return copy;
  }
  if (record.max_num_ref_frames == 1 && record.max_dec_frame_buffering == 1) {
    return copy;
  }
  record.max_num_ref_frames = 1;
  record.max_dec_frame_buffering = 1;
  if (!record.bitstream_restriction_flag) {
    record.bitstream_restriction_flag = 1;
    record.motion_vectors_over_pic_boundaries_flag = 1;
    record.max_bytes_per_pic_denom = 2;
    record.max_bits_per_mb_denom = 1;
    record.log2_max_mv_length_horizontal = 16;
    record.log2_max_mv_length_vertical = 16;
    record.max_num_reorder_frames = 0;
  }
  std::vector<std::uint8_t> out(bytes.size() + 16, 0);
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(start), out.begin());
  // The writer's placeholder byte lands on the start code's final 0x01.
  const std::size_t at = start - 1;
  const WriteResult written = write_nal_unit(record, out.data() + at, out.size() - at);
  if (written.failed) {
    return copy;
  }
  out[at] = 0x01;
  out.resize(at + written.written);
  return out;
}

} // namespace kp_decode::h264_bitstream
