#pragma once
// HEVC video and sequence parameter sets with profile-tier-level, VUI and HRD
// parameters, read and written field by field; and enough of the picture parameter sets
// and slice headers to tell which VPS and SPS a picture uses.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cbs/nal.h"
#include "cbs/video_signal.h"

namespace cbs::h265 {

enum nal_type_e : int {
  nal_vps = 32,
  nal_sps = 33,
  nal_pps = 34,
  nal_aud = 35,
  nal_sei_prefix = 39,
};

inline constexpr int max_sub_layers = 7;

struct sub_layer_ptl_t {
  bool profile_present_flag = false;
  bool level_present_flag = false;
  // profile space, tier, profile idc, 32 compatibility flags and 48 further bits, as coded
  std::array<std::uint8_t, 11> profile{};
  std::uint8_t level_idc = 0;
};

struct profile_tier_level_t {
  std::uint8_t general_profile_space = 0;
  bool general_tier_flag = false;
  std::uint8_t general_profile_idc = 0;
  std::array<bool, 32> general_profile_compatibility_flag{};
  // progressive, interlaced, non-packed and frame-only flags, then 43 constraint bits and
  // the inbld/reserved bit: 48 bits, most significant first.
  std::uint64_t general_constraint_bits = 0;
  std::uint8_t general_level_idc = 0;
  std::array<sub_layer_ptl_t, max_sub_layers> sub_layers{};
};

struct sub_layer_hrd_t {
  std::array<std::uint32_t, 32> bit_rate_value_minus1{};
  std::array<std::uint32_t, 32> cpb_size_value_minus1{};
  std::array<std::uint32_t, 32> cpb_size_du_value_minus1{};
  std::array<std::uint32_t, 32> bit_rate_du_value_minus1{};
  std::array<bool, 32> cbr_flag{};
};

struct hrd_t {
  bool nal_hrd_parameters_present_flag = false;
  bool vcl_hrd_parameters_present_flag = false;
  bool sub_pic_hrd_params_present_flag = false;
  std::uint8_t tick_divisor_minus2 = 0;
  std::uint8_t du_cpb_removal_delay_increment_length_minus1 = 0;
  bool sub_pic_cpb_params_in_pic_timing_sei_flag = false;
  std::uint8_t dpb_output_delay_du_length_minus1 = 0;
  std::uint8_t bit_rate_scale = 0;
  std::uint8_t cpb_size_scale = 0;
  std::uint8_t cpb_size_du_scale = 0;
  std::uint8_t initial_cpb_removal_delay_length_minus1 = 23;
  std::uint8_t au_cpb_removal_delay_length_minus1 = 23;
  std::uint8_t dpb_output_delay_length_minus1 = 23;

  struct layer_t {
    bool fixed_pic_rate_general_flag = false;
    bool fixed_pic_rate_within_cvs_flag = false;
    std::uint32_t elemental_duration_in_tc_minus1 = 0;
    bool low_delay_hrd_flag = false;
    std::uint32_t cpb_cnt_minus1 = 0;
    sub_layer_hrd_t nal;
    sub_layer_hrd_t vcl;
  };
  std::array<layer_t, max_sub_layers> layers{};
};

struct vui_t : video_signal_t {
  // When absent, the format and colour codes are inferred as unspecified.
  vui_t() {
    video_format = 5;
    colour_primaries = 2;
    transfer_characteristics = 2;
    matrix_coefficients = 2;
  }

  bool neutral_chroma_indication_flag = false;
  bool field_seq_flag = false;
  bool frame_field_info_present_flag = false;

  bool default_display_window_flag = false;
  std::uint32_t def_disp_win_left_offset = 0;
  std::uint32_t def_disp_win_right_offset = 0;
  std::uint32_t def_disp_win_top_offset = 0;
  std::uint32_t def_disp_win_bottom_offset = 0;

  bool vui_timing_info_present_flag = false;
  std::uint32_t vui_num_units_in_tick = 0;
  std::uint32_t vui_time_scale = 0;
  bool vui_poc_proportional_to_timing_flag = false;
  std::uint32_t vui_num_ticks_poc_diff_one_minus1 = 0;
  bool vui_hrd_parameters_present_flag = false;
  hrd_t hrd;

  bool bitstream_restriction_flag = false;
  bool tiles_fixed_structure_flag = false;
  bool motion_vectors_over_pic_boundaries_flag = false;
  bool restricted_ref_pic_lists_flag = false;
  std::uint32_t min_spatial_segmentation_idc = 0;
  std::uint32_t max_bytes_per_pic_denom = 0;
  std::uint32_t max_bits_per_min_cu_denom = 0;
  std::uint32_t log2_max_mv_length_horizontal = 0;
  std::uint32_t log2_max_mv_length_vertical = 0;
};

struct vps_t {
  std::array<std::uint8_t, 2> nal_header{0x40, 0x01};

  std::uint8_t vps_video_parameter_set_id = 0;
  bool vps_base_layer_internal_flag = true;
  bool vps_base_layer_available_flag = true;
  std::uint8_t vps_max_layers_minus1 = 0;
  std::uint8_t vps_max_sub_layers_minus1 = 0;
  bool vps_temporal_id_nesting_flag = true;
  std::uint16_t vps_reserved_0xffff_16bits = 0xFFFF;
  profile_tier_level_t profile_tier_level;
  bool vps_sub_layer_ordering_info_present_flag = false;
  std::array<std::uint32_t, max_sub_layers> vps_max_dec_pic_buffering_minus1{};
  std::array<std::uint32_t, max_sub_layers> vps_max_num_reorder_pics{};
  std::array<std::uint32_t, max_sub_layers> vps_max_latency_increase_plus1{};
  std::uint8_t vps_max_layer_id = 0;
  std::uint32_t vps_num_layer_sets_minus1 = 0;
  // layer_id_included_flag[i][j] for i >= 1, row by row.
  std::vector<std::vector<bool>> layer_id_included_flag;
  bool vps_timing_info_present_flag = false;
  std::uint32_t vps_num_units_in_tick = 0;
  std::uint32_t vps_time_scale = 0;
  bool vps_poc_proportional_to_timing_flag = false;
  std::uint32_t vps_num_ticks_poc_diff_one_minus1 = 0;
  std::uint32_t vps_num_hrd_parameters = 0;
  std::vector<std::uint32_t> hrd_layer_set_idx;
  std::vector<bool> cprms_present_flag;
  std::vector<hrd_t> hrd_parameters;
  bool vps_extension_flag = false;
  // The extension payload bits up to the trailing bits, kept as they were read.
  std::vector<bool> vps_extension_data;
};

struct st_ref_pic_set_t {
  bool inter_ref_pic_set_prediction_flag = false;
  std::uint32_t delta_idx_minus1 = 0;
  bool delta_rps_sign = false;
  std::uint32_t abs_delta_rps_minus1 = 0;
  std::vector<bool> used_by_curr_pic_flag;
  std::vector<bool> use_delta_flag;

  std::vector<std::uint32_t> delta_poc_s0_minus1;
  std::vector<bool> used_by_curr_pic_s0_flag;
  std::vector<std::uint32_t> delta_poc_s1_minus1;
  std::vector<bool> used_by_curr_pic_s1_flag;

  // Derived: the negative and positive picture order count deltas of the set.
  std::vector<std::int32_t> delta_poc_s0;
  std::vector<std::int32_t> delta_poc_s1;
};

struct scaling_list_t {
  // Per size and matrix, as coded.
  struct entry_t {
    bool pred_mode_flag = false;
    std::uint32_t pred_matrix_id_delta = 0;
    std::int32_t dc_coef_minus8 = 0;
    std::vector<std::int32_t> delta_coef;
  };
  std::array<std::array<entry_t, 6>, 4> lists{};
};

struct sps_t {
  std::array<std::uint8_t, 2> nal_header{0x42, 0x01};

  std::uint8_t sps_video_parameter_set_id = 0;
  std::uint8_t sps_max_sub_layers_minus1 = 0;
  bool sps_temporal_id_nesting_flag = true;
  profile_tier_level_t profile_tier_level;
  std::uint32_t sps_seq_parameter_set_id = 0;
  std::uint32_t chroma_format_idc = 1;
  bool separate_colour_plane_flag = false;
  std::uint32_t pic_width_in_luma_samples = 0;
  std::uint32_t pic_height_in_luma_samples = 0;
  bool conformance_window_flag = false;
  std::uint32_t conf_win_left_offset = 0;
  std::uint32_t conf_win_right_offset = 0;
  std::uint32_t conf_win_top_offset = 0;
  std::uint32_t conf_win_bottom_offset = 0;
  std::uint32_t bit_depth_luma_minus8 = 0;
  std::uint32_t bit_depth_chroma_minus8 = 0;
  std::uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  bool sps_sub_layer_ordering_info_present_flag = false;
  std::array<std::uint32_t, max_sub_layers> sps_max_dec_pic_buffering_minus1{};
  std::array<std::uint32_t, max_sub_layers> sps_max_num_reorder_pics{};
  std::array<std::uint32_t, max_sub_layers> sps_max_latency_increase_plus1{};
  std::uint32_t log2_min_luma_coding_block_size_minus3 = 0;
  std::uint32_t log2_diff_max_min_luma_coding_block_size = 0;
  std::uint32_t log2_min_luma_transform_block_size_minus2 = 0;
  std::uint32_t log2_diff_max_min_luma_transform_block_size = 0;
  std::uint32_t max_transform_hierarchy_depth_inter = 0;
  std::uint32_t max_transform_hierarchy_depth_intra = 0;
  bool scaling_list_enabled_flag = false;
  bool sps_scaling_list_data_present_flag = false;
  scaling_list_t scaling_list;
  bool amp_enabled_flag = false;
  bool sample_adaptive_offset_enabled_flag = false;
  bool pcm_enabled_flag = false;
  std::uint8_t pcm_sample_bit_depth_luma_minus1 = 0;
  std::uint8_t pcm_sample_bit_depth_chroma_minus1 = 0;
  std::uint32_t log2_min_pcm_luma_coding_block_size_minus3 = 0;
  std::uint32_t log2_diff_max_min_pcm_luma_coding_block_size = 0;
  bool pcm_loop_filter_disabled_flag = false;
  std::vector<st_ref_pic_set_t> st_ref_pic_sets;
  bool long_term_ref_pics_present_flag = false;
  std::vector<std::uint32_t> lt_ref_pic_poc_lsb_sps;
  std::vector<bool> used_by_curr_pic_lt_sps_flag;
  bool sps_temporal_mvp_enabled_flag = false;
  bool strong_intra_smoothing_enabled_flag = false;
  bool vui_parameters_present_flag = false;
  vui_t vui;
  bool sps_extension_present_flag = false;
  bool sps_range_extension_flag = false;
  bool sps_multilayer_extension_flag = false;
  bool sps_3d_extension_flag = false;
  bool sps_scc_extension_flag = false;
  std::uint8_t sps_extension_4bits = 0;
  // sps_range_extension(): nine flags, first in the most significant of 9 bits.
  std::uint16_t range_extension_flags = 0;
  bool inter_view_mv_vert_constraint_flag = false;
  std::vector<bool> sps_extension_data;
};

// Read from whole NAL units (two header bytes included, still escaped). The 3D and
// screen-content extensions are not read: such a set yields nullopt.
std::optional<vps_t> parse_vps(std::span<const std::uint8_t> nal);
std::optional<sps_t> parse_sps(std::span<const std::uint8_t> nal);
// Annex B units with a four-byte start code.
bytes_t write_vps(const vps_t& vps);
bytes_t write_sps(const sps_t& sps);

struct pps_ids_t {
  std::uint32_t pps_id;
  std::uint32_t sps_id;
};
std::optional<pps_ids_t> parse_pps_ids(std::span<const std::uint8_t> nal);
// The PPS id the first slice segment of a picture refers to.
std::optional<std::uint32_t> parse_slice_pps_id(std::span<const std::uint8_t> nal);

struct access_unit_t {
  std::vector<vps_t> vps;
  std::vector<sps_t> sps;
  // The SPS that the first slice activates through its PPS (without a slice that
  // resolves, the last SPS), and the VPS that SPS names (without one, the last VPS).
  std::optional<sps_t> active_sps;
  std::optional<vps_t> active_vps;
  std::span<const std::uint8_t> active_sps_bytes;
  std::span<const std::uint8_t> active_vps_bytes;
};

std::optional<access_unit_t> read_access_unit(std::span<const std::uint8_t> stream);

} // namespace cbs::h265
