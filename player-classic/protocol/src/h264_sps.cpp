// The sequence parameter set, clause by clause: seq_parameter_set_data with its scaling
// lists, vui_parameters and hrd_parameters, read into and written from the SPS record.

#include <cstring>

#include "h264_bits.h"

namespace {

constexpr int max_pic_order_cycle = 256;
constexpr int max_cpb_count = 32;

// The profiles whose SPS carries chroma format, bit depths and scaling matrices.
bool has_high_profile_part(int profile_idc) {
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

int scaling_list_count(const sps_t* sps) {
  return sps->chroma_format_idc != 3 ? 8 : 12;
}

// A delta that takes `from` to `to` modulo 256, within -128..127.
int scale_delta(int from, int to) {
  int delta = (to - from) % 256;
  if (delta > 127) {
    delta -= 256;
  } else if (delta < -128) {
    delta += 256;
  }
  return delta;
}

} // namespace

extern "C" {

void read_scaling_list(bs_t* b, int* scalingList, int sizeOfScalingList,
                       int* useDefaultScalingMatrixFlag) {
  int lastScale = 8;
  int nextScale = 8;
  for (int j = 0; j < sizeOfScalingList; ++j) {
    if (nextScale != 0) {
      const int delta = bs_read_se(b);
      nextScale = (lastScale + delta + 256) % 256;
      *useDefaultScalingMatrixFlag = (j == 0 && nextScale == 0);
    }
    scalingList[j] = nextScale == 0 ? lastScale : nextScale;
    lastScale = scalingList[j];
  }
}

void write_scaling_list(bs_t* b, int* scalingList, int sizeOfScalingList,
                        int* useDefaultScalingMatrixFlag) {
  int lastScale = 8;
  if (*useDefaultScalingMatrixFlag) {
    bs_write_se(b, scale_delta(lastScale, 0));
    return;
  }
  for (int j = 0; j < sizeOfScalingList; ++j) {
    // Once the rest repeats the last entry, a next-scale of 0 ends the list (not at the
    // first entry, where it would mean the default matrix).
    bool restRepeats = j > 0;
    for (int k = j; restRepeats && k < sizeOfScalingList; ++k) {
      restRepeats = scalingList[k] == lastScale;
    }
    if (restRepeats) {
      bs_write_se(b, scale_delta(lastScale, 0));
      return;
    }
    bs_write_se(b, scale_delta(lastScale, scalingList[j]));
    lastScale = scalingList[j];
  }
}

void read_hrd_parameters(hrd_t* hrd, bs_t* b) {
  hrd->cpb_cnt_minus1 = static_cast<int>(bs_read_ue(b));
  if (hrd->cpb_cnt_minus1 >= max_cpb_count) {
    hrd->cpb_cnt_minus1 = max_cpb_count - 1;
  }
  hrd->bit_rate_scale = static_cast<int>(bs_read_u(b, 4));
  hrd->cpb_size_scale = static_cast<int>(bs_read_u(b, 4));
  for (int i = 0; i <= hrd->cpb_cnt_minus1; ++i) {
    hrd->bit_rate_value_minus1[i] = static_cast<int>(bs_read_ue(b));
    hrd->cpb_size_value_minus1[i] = static_cast<int>(bs_read_ue(b));
    hrd->cbr_flag[i] = static_cast<int>(bs_read_u1(b));
  }
  hrd->initial_cpb_removal_delay_length_minus1 = static_cast<int>(bs_read_u(b, 5));
  hrd->cpb_removal_delay_length_minus1 = static_cast<int>(bs_read_u(b, 5));
  hrd->dpb_output_delay_length_minus1 = static_cast<int>(bs_read_u(b, 5));
  hrd->time_offset_length = static_cast<int>(bs_read_u(b, 5));
}

void write_hrd_parameters(hrd_t* hrd, bs_t* b) {
  const int count = hrd->cpb_cnt_minus1 < 0                ? 0
                    : hrd->cpb_cnt_minus1 >= max_cpb_count ? max_cpb_count - 1
                                                            : hrd->cpb_cnt_minus1;
  bs_write_ue(b, static_cast<uint32_t>(count));
  bs_write_u(b, 4, static_cast<uint32_t>(hrd->bit_rate_scale));
  bs_write_u(b, 4, static_cast<uint32_t>(hrd->cpb_size_scale));
  for (int i = 0; i <= count; ++i) {
    bs_write_ue(b, static_cast<uint32_t>(hrd->bit_rate_value_minus1[i]));
    bs_write_ue(b, static_cast<uint32_t>(hrd->cpb_size_value_minus1[i]));
    bs_write_u1(b, static_cast<uint32_t>(hrd->cbr_flag[i]));
  }
  bs_write_u(b, 5, static_cast<uint32_t>(hrd->initial_cpb_removal_delay_length_minus1));
  bs_write_u(b, 5, static_cast<uint32_t>(hrd->cpb_removal_delay_length_minus1));
  bs_write_u(b, 5, static_cast<uint32_t>(hrd->dpb_output_delay_length_minus1));
  bs_write_u(b, 5, static_cast<uint32_t>(hrd->time_offset_length));
}

void read_vui_parameters(sps_t* sps, bs_t* b) {
  vui_t* v = &sps->vui;
  v->aspect_ratio_info_present_flag = static_cast<int>(bs_read_u1(b));
  if (v->aspect_ratio_info_present_flag) {
    v->aspect_ratio_idc = static_cast<int>(bs_read_u8(b));
    if (v->aspect_ratio_idc == 255) { // Extended_SAR
      v->sar_width = static_cast<int>(bs_read_u(b, 16));
      v->sar_height = static_cast<int>(bs_read_u(b, 16));
    }
  }
  v->overscan_info_present_flag = static_cast<int>(bs_read_u1(b));
  if (v->overscan_info_present_flag) {
    v->overscan_appropriate_flag = static_cast<int>(bs_read_u1(b));
  }
  v->video_signal_type_present_flag = static_cast<int>(bs_read_u1(b));
  if (v->video_signal_type_present_flag) {
    v->video_format = static_cast<int>(bs_read_u(b, 3));
    v->video_full_range_flag = static_cast<int>(bs_read_u1(b));
    v->colour_description_present_flag = static_cast<int>(bs_read_u1(b));
    if (v->colour_description_present_flag) {
      v->colour_primaries = static_cast<int>(bs_read_u8(b));
      v->transfer_characteristics = static_cast<int>(bs_read_u8(b));
      v->matrix_coefficients = static_cast<int>(bs_read_u8(b));
    }
  }
  v->chroma_loc_info_present_flag = static_cast<int>(bs_read_u1(b));
  if (v->chroma_loc_info_present_flag) {
    v->chroma_sample_loc_type_top_field = static_cast<int>(bs_read_ue(b));
    v->chroma_sample_loc_type_bottom_field = static_cast<int>(bs_read_ue(b));
  }
  v->timing_info_present_flag = static_cast<int>(bs_read_u1(b));
  if (v->timing_info_present_flag) {
    v->num_units_in_tick = bs_read_u(b, 32);
    v->time_scale = bs_read_u(b, 32);
    v->fixed_frame_rate_flag = static_cast<int>(bs_read_u1(b));
  }
  v->nal_hrd_parameters_present_flag = static_cast<int>(bs_read_u1(b));
  if (v->nal_hrd_parameters_present_flag) {
    read_hrd_parameters(&sps->hrd_nal, b);
  }
  v->vcl_hrd_parameters_present_flag = static_cast<int>(bs_read_u1(b));
  if (v->vcl_hrd_parameters_present_flag) {
    read_hrd_parameters(&sps->hrd_vcl, b);
  }
  if (v->nal_hrd_parameters_present_flag || v->vcl_hrd_parameters_present_flag) {
    v->low_delay_hrd_flag = static_cast<int>(bs_read_u1(b));
  }
  v->pic_struct_present_flag = static_cast<int>(bs_read_u1(b));
  v->bitstream_restriction_flag = static_cast<int>(bs_read_u1(b));
  if (v->bitstream_restriction_flag) {
    v->motion_vectors_over_pic_boundaries_flag = static_cast<int>(bs_read_u1(b));
    v->max_bytes_per_pic_denom = static_cast<int>(bs_read_ue(b));
    v->max_bits_per_mb_denom = static_cast<int>(bs_read_ue(b));
    v->log2_max_mv_length_horizontal = static_cast<int>(bs_read_ue(b));
    v->log2_max_mv_length_vertical = static_cast<int>(bs_read_ue(b));
    v->max_num_reorder_frames = static_cast<int>(bs_read_ue(b));
    v->max_dec_frame_buffering = static_cast<int>(bs_read_ue(b));
  }
}

void write_vui_parameters(sps_t* sps, bs_t* b) {
  vui_t* v = &sps->vui;
  bs_write_u1(b, static_cast<uint32_t>(v->aspect_ratio_info_present_flag));
  if (v->aspect_ratio_info_present_flag) {
    bs_write_u8(b, static_cast<uint32_t>(v->aspect_ratio_idc));
    if (v->aspect_ratio_idc == 255) {
      bs_write_u(b, 16, static_cast<uint32_t>(v->sar_width));
      bs_write_u(b, 16, static_cast<uint32_t>(v->sar_height));
    }
  }
  bs_write_u1(b, static_cast<uint32_t>(v->overscan_info_present_flag));
  if (v->overscan_info_present_flag) {
    bs_write_u1(b, static_cast<uint32_t>(v->overscan_appropriate_flag));
  }
  bs_write_u1(b, static_cast<uint32_t>(v->video_signal_type_present_flag));
  if (v->video_signal_type_present_flag) {
    bs_write_u(b, 3, static_cast<uint32_t>(v->video_format));
    bs_write_u1(b, static_cast<uint32_t>(v->video_full_range_flag));
    bs_write_u1(b, static_cast<uint32_t>(v->colour_description_present_flag));
    if (v->colour_description_present_flag) {
      bs_write_u8(b, static_cast<uint32_t>(v->colour_primaries));
      bs_write_u8(b, static_cast<uint32_t>(v->transfer_characteristics));
      bs_write_u8(b, static_cast<uint32_t>(v->matrix_coefficients));
    }
  }
  bs_write_u1(b, static_cast<uint32_t>(v->chroma_loc_info_present_flag));
  if (v->chroma_loc_info_present_flag) {
    bs_write_ue(b, static_cast<uint32_t>(v->chroma_sample_loc_type_top_field));
    bs_write_ue(b, static_cast<uint32_t>(v->chroma_sample_loc_type_bottom_field));
  }
  bs_write_u1(b, static_cast<uint32_t>(v->timing_info_present_flag));
  if (v->timing_info_present_flag) {
    bs_write_u(b, 32, v->num_units_in_tick);
    bs_write_u(b, 32, v->time_scale);
    bs_write_u1(b, static_cast<uint32_t>(v->fixed_frame_rate_flag));
  }
  bs_write_u1(b, static_cast<uint32_t>(v->nal_hrd_parameters_present_flag));
  if (v->nal_hrd_parameters_present_flag) {
    write_hrd_parameters(&sps->hrd_nal, b);
  }
  bs_write_u1(b, static_cast<uint32_t>(v->vcl_hrd_parameters_present_flag));
  if (v->vcl_hrd_parameters_present_flag) {
    write_hrd_parameters(&sps->hrd_vcl, b);
  }
  if (v->nal_hrd_parameters_present_flag || v->vcl_hrd_parameters_present_flag) {
    bs_write_u1(b, static_cast<uint32_t>(v->low_delay_hrd_flag));
  }
  bs_write_u1(b, static_cast<uint32_t>(v->pic_struct_present_flag));
  bs_write_u1(b, static_cast<uint32_t>(v->bitstream_restriction_flag));
  if (v->bitstream_restriction_flag) {
    bs_write_u1(b, static_cast<uint32_t>(v->motion_vectors_over_pic_boundaries_flag));
    bs_write_ue(b, static_cast<uint32_t>(v->max_bytes_per_pic_denom));
    bs_write_ue(b, static_cast<uint32_t>(v->max_bits_per_mb_denom));
    bs_write_ue(b, static_cast<uint32_t>(v->log2_max_mv_length_horizontal));
    bs_write_ue(b, static_cast<uint32_t>(v->log2_max_mv_length_vertical));
    bs_write_ue(b, static_cast<uint32_t>(v->max_num_reorder_frames));
    bs_write_ue(b, static_cast<uint32_t>(v->max_dec_frame_buffering));
  }
}

void read_seq_parameter_set_rbsp(sps_t* sps, bs_t* b) {
  std::memset(sps, 0, sizeof(*sps));
  sps->chroma_format_idc = 1;

  sps->profile_idc = static_cast<int>(bs_read_u8(b));
  sps->constraint_set0_flag = static_cast<int>(bs_read_u1(b));
  sps->constraint_set1_flag = static_cast<int>(bs_read_u1(b));
  sps->constraint_set2_flag = static_cast<int>(bs_read_u1(b));
  sps->constraint_set3_flag = static_cast<int>(bs_read_u1(b));
  sps->constraint_set4_flag = static_cast<int>(bs_read_u1(b));
  sps->constraint_set5_flag = static_cast<int>(bs_read_u1(b));
  bs_read_u(b, 2); // reserved_zero_2bits
  sps->level_idc = static_cast<int>(bs_read_u8(b));
  sps->seq_parameter_set_id = static_cast<int>(bs_read_ue(b));

  if (has_high_profile_part(sps->profile_idc)) {
    sps->chroma_format_idc = static_cast<int>(bs_read_ue(b));
    if (sps->chroma_format_idc == 3) {
      sps->separate_colour_plane_flag = static_cast<int>(bs_read_u1(b));
    }
    sps->bit_depth_luma_minus8 = static_cast<int>(bs_read_ue(b));
    sps->bit_depth_chroma_minus8 = static_cast<int>(bs_read_ue(b));
    sps->qpprime_y_zero_transform_bypass_flag = static_cast<int>(bs_read_u1(b));
    sps->seq_scaling_matrix_present_flag = static_cast<int>(bs_read_u1(b));
    if (sps->seq_scaling_matrix_present_flag) {
      for (int i = 0; i < scaling_list_count(sps); ++i) {
        sps->seq_scaling_list_present_flag[i] = static_cast<int>(bs_read_u1(b));
        if (!sps->seq_scaling_list_present_flag[i]) {
          continue;
        }
        if (i < 6) {
          read_scaling_list(b, sps->ScalingList4x4[i], 16,
                            &sps->UseDefaultScalingMatrix4x4Flag[i]);
        } else {
          read_scaling_list(b, sps->ScalingList8x8[i - 6], 64,
                            &sps->UseDefaultScalingMatrix8x8Flag[i - 6]);
        }
      }
    }
  }

  sps->log2_max_frame_num_minus4 = static_cast<int>(bs_read_ue(b));
  sps->pic_order_cnt_type = static_cast<int>(bs_read_ue(b));
  if (sps->pic_order_cnt_type == 0) {
    sps->log2_max_pic_order_cnt_lsb_minus4 = static_cast<int>(bs_read_ue(b));
  } else if (sps->pic_order_cnt_type == 1) {
    sps->delta_pic_order_always_zero_flag = static_cast<int>(bs_read_u1(b));
    sps->offset_for_non_ref_pic = bs_read_se(b);
    sps->offset_for_top_to_bottom_field = bs_read_se(b);
    sps->num_ref_frames_in_pic_order_cnt_cycle = static_cast<int>(bs_read_ue(b));
    if (sps->num_ref_frames_in_pic_order_cnt_cycle > max_pic_order_cycle) {
      sps->num_ref_frames_in_pic_order_cnt_cycle = max_pic_order_cycle;
    }
    for (int i = 0; i < sps->num_ref_frames_in_pic_order_cnt_cycle; ++i) {
      sps->offset_for_ref_frame[i] = bs_read_se(b);
    }
  }
  sps->max_num_ref_frames = static_cast<int>(bs_read_ue(b));
  sps->gaps_in_frame_num_value_allowed_flag = static_cast<int>(bs_read_u1(b));
  sps->pic_width_in_mbs_minus1 = static_cast<int>(bs_read_ue(b));
  sps->pic_height_in_map_units_minus1 = static_cast<int>(bs_read_ue(b));
  sps->frame_mbs_only_flag = static_cast<int>(bs_read_u1(b));
  if (!sps->frame_mbs_only_flag) {
    sps->mb_adaptive_frame_field_flag = static_cast<int>(bs_read_u1(b));
  }
  sps->direct_8x8_inference_flag = static_cast<int>(bs_read_u1(b));
  sps->frame_cropping_flag = static_cast<int>(bs_read_u1(b));
  if (sps->frame_cropping_flag) {
    sps->frame_crop_left_offset = static_cast<int>(bs_read_ue(b));
    sps->frame_crop_right_offset = static_cast<int>(bs_read_ue(b));
    sps->frame_crop_top_offset = static_cast<int>(bs_read_ue(b));
    sps->frame_crop_bottom_offset = static_cast<int>(bs_read_ue(b));
  }
  sps->vui_parameters_present_flag = static_cast<int>(bs_read_u1(b));
  if (sps->vui_parameters_present_flag) {
    read_vui_parameters(sps, b);
  }
}

void write_seq_parameter_set_rbsp(sps_t* sps, bs_t* b) {
  bs_write_u8(b, static_cast<uint32_t>(sps->profile_idc));
  bs_write_u1(b, static_cast<uint32_t>(sps->constraint_set0_flag));
  bs_write_u1(b, static_cast<uint32_t>(sps->constraint_set1_flag));
  bs_write_u1(b, static_cast<uint32_t>(sps->constraint_set2_flag));
  bs_write_u1(b, static_cast<uint32_t>(sps->constraint_set3_flag));
  bs_write_u1(b, static_cast<uint32_t>(sps->constraint_set4_flag));
  bs_write_u1(b, static_cast<uint32_t>(sps->constraint_set5_flag));
  bs_write_u(b, 2, 0); // reserved_zero_2bits
  bs_write_u8(b, static_cast<uint32_t>(sps->level_idc));
  bs_write_ue(b, static_cast<uint32_t>(sps->seq_parameter_set_id));

  if (has_high_profile_part(sps->profile_idc)) {
    bs_write_ue(b, static_cast<uint32_t>(sps->chroma_format_idc));
    if (sps->chroma_format_idc == 3) {
      bs_write_u1(b, static_cast<uint32_t>(sps->separate_colour_plane_flag));
    }
    bs_write_ue(b, static_cast<uint32_t>(sps->bit_depth_luma_minus8));
    bs_write_ue(b, static_cast<uint32_t>(sps->bit_depth_chroma_minus8));
    bs_write_u1(b, static_cast<uint32_t>(sps->qpprime_y_zero_transform_bypass_flag));
    bs_write_u1(b, static_cast<uint32_t>(sps->seq_scaling_matrix_present_flag));
    if (sps->seq_scaling_matrix_present_flag) {
      for (int i = 0; i < scaling_list_count(sps); ++i) {
        bs_write_u1(b, static_cast<uint32_t>(sps->seq_scaling_list_present_flag[i]));
        if (!sps->seq_scaling_list_present_flag[i]) {
          continue;
        }
        if (i < 6) {
          write_scaling_list(b, sps->ScalingList4x4[i], 16,
                             &sps->UseDefaultScalingMatrix4x4Flag[i]);
        } else {
          write_scaling_list(b, sps->ScalingList8x8[i - 6], 64,
                             &sps->UseDefaultScalingMatrix8x8Flag[i - 6]);
        }
      }
    }
  }

  bs_write_ue(b, static_cast<uint32_t>(sps->log2_max_frame_num_minus4));
  bs_write_ue(b, static_cast<uint32_t>(sps->pic_order_cnt_type));
  if (sps->pic_order_cnt_type == 0) {
    bs_write_ue(b, static_cast<uint32_t>(sps->log2_max_pic_order_cnt_lsb_minus4));
  } else if (sps->pic_order_cnt_type == 1) {
    bs_write_u1(b, static_cast<uint32_t>(sps->delta_pic_order_always_zero_flag));
    bs_write_se(b, sps->offset_for_non_ref_pic);
    bs_write_se(b, sps->offset_for_top_to_bottom_field);
    int cycle = sps->num_ref_frames_in_pic_order_cnt_cycle;
    cycle = cycle < 0 ? 0 : cycle > max_pic_order_cycle ? max_pic_order_cycle : cycle;
    bs_write_ue(b, static_cast<uint32_t>(cycle));
    for (int i = 0; i < cycle; ++i) {
      bs_write_se(b, sps->offset_for_ref_frame[i]);
    }
  }
  bs_write_ue(b, static_cast<uint32_t>(sps->max_num_ref_frames));
  bs_write_u1(b, static_cast<uint32_t>(sps->gaps_in_frame_num_value_allowed_flag));
  bs_write_ue(b, static_cast<uint32_t>(sps->pic_width_in_mbs_minus1));
  bs_write_ue(b, static_cast<uint32_t>(sps->pic_height_in_map_units_minus1));
  bs_write_u1(b, static_cast<uint32_t>(sps->frame_mbs_only_flag));
  if (!sps->frame_mbs_only_flag) {
    bs_write_u1(b, static_cast<uint32_t>(sps->mb_adaptive_frame_field_flag));
  }
  bs_write_u1(b, static_cast<uint32_t>(sps->direct_8x8_inference_flag));
  bs_write_u1(b, static_cast<uint32_t>(sps->frame_cropping_flag));
  if (sps->frame_cropping_flag) {
    bs_write_ue(b, static_cast<uint32_t>(sps->frame_crop_left_offset));
    bs_write_ue(b, static_cast<uint32_t>(sps->frame_crop_right_offset));
    bs_write_ue(b, static_cast<uint32_t>(sps->frame_crop_top_offset));
    bs_write_ue(b, static_cast<uint32_t>(sps->frame_crop_bottom_offset));
  }
  bs_write_u1(b, static_cast<uint32_t>(sps->vui_parameters_present_flag));
  if (sps->vui_parameters_present_flag) {
    write_vui_parameters(sps, b);
  }
}

void read_rbsp_trailing_bits(bs_t* b) {
  // The stop bit and the alignment zeros are skipped unchecked.
  bs_read_u1(b);
  while (!bs_byte_aligned(b)) {
    bs_read_u1(b);
  }
}

void write_rbsp_trailing_bits(bs_t* b) {
  bs_write_u1(b, 1);
  while (!bs_byte_aligned(b)) {
    bs_write_u1(b, 0);
  }
}

} // extern "C"
