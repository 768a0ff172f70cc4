#include "cbs/h265.h"

#include <algorithm>
#include <map>

#include "cbs/bitstream.h"

namespace cbs::h265 {
namespace {

constexpr std::uint32_t max_vps_id = 15;
constexpr std::uint32_t max_sps_id = 15;
constexpr std::uint32_t max_pps_id = 63;
constexpr std::uint32_t max_cpb_cnt_minus1 = 31;
constexpr std::uint32_t max_layer_sets = 1024;
constexpr std::uint32_t max_st_ref_pic_sets = 64;
constexpr std::uint32_t max_lt_ref_pics = 32;
constexpr std::size_t max_dpb_size = 16;

// --- profile_tier_level -------------------------------------------------------------------

bool read_ptl(bit_reader_t& r, profile_tier_level_t& p, int max_sub_layers_minus1) {
  p.general_profile_space = static_cast<std::uint8_t>(r.u(2));
  p.general_tier_flag = r.flag();
  p.general_profile_idc = static_cast<std::uint8_t>(r.u(5));
  for (auto& flag : p.general_profile_compatibility_flag) {
    flag = r.flag();
  }
  p.general_constraint_bits = (std::uint64_t{r.u(16)} << 32) | r.u(32);
  p.general_level_idc = static_cast<std::uint8_t>(r.u(8));
  for (int i = 0; i < max_sub_layers_minus1; ++i) {
    p.sub_layers[i].profile_present_flag = r.flag();
    p.sub_layers[i].level_present_flag = r.flag();
  }
  if (max_sub_layers_minus1 > 0) {
    for (int i = max_sub_layers_minus1; i < 8; ++i) {
      r.u(2); // reserved_zero_2bits
    }
  }
  for (int i = 0; i < max_sub_layers_minus1; ++i) {
    auto& s = p.sub_layers[i];
    if (s.profile_present_flag) {
      for (auto& byte : s.profile) {
        byte = static_cast<std::uint8_t>(r.u(8));
      }
    }
    if (s.level_present_flag) {
      s.level_idc = static_cast<std::uint8_t>(r.u(8));
    }
  }
  return r.ok();
}

void write_ptl(bit_writer_t& w, const profile_tier_level_t& p, int max_sub_layers_minus1) {
  w.u(2, p.general_profile_space);
  w.flag(p.general_tier_flag);
  w.u(5, p.general_profile_idc);
  for (const auto flag : p.general_profile_compatibility_flag) {
    w.flag(flag);
  }
  w.u(16, static_cast<std::uint32_t>(p.general_constraint_bits >> 32));
  w.u(32, static_cast<std::uint32_t>(p.general_constraint_bits));
  w.u(8, p.general_level_idc);
  for (int i = 0; i < max_sub_layers_minus1; ++i) {
    w.flag(p.sub_layers[i].profile_present_flag);
    w.flag(p.sub_layers[i].level_present_flag);
  }
  if (max_sub_layers_minus1 > 0) {
    for (int i = max_sub_layers_minus1; i < 8; ++i) {
      w.u(2, 0);
    }
  }
  for (int i = 0; i < max_sub_layers_minus1; ++i) {
    const auto& s = p.sub_layers[i];
    if (s.profile_present_flag) {
      for (const auto byte : s.profile) {
        w.u(8, byte);
      }
    }
    if (s.level_present_flag) {
      w.u(8, s.level_idc);
    }
  }
}

// --- hrd_parameters -----------------------------------------------------------------------

bool read_sub_layer_hrd(bit_reader_t& r, sub_layer_hrd_t& s, std::uint32_t cpb_cnt_minus1,
                        bool sub_pic) {
  for (std::uint32_t k = 0; k <= cpb_cnt_minus1; ++k) {
    s.bit_rate_value_minus1[k] = r.ue();
    s.cpb_size_value_minus1[k] = r.ue();
    if (sub_pic) {
      s.cpb_size_du_value_minus1[k] = r.ue();
      s.bit_rate_du_value_minus1[k] = r.ue();
    }
    s.cbr_flag[k] = r.flag();
  }
  return r.ok();
}

void write_sub_layer_hrd(bit_writer_t& w, const sub_layer_hrd_t& s, std::uint32_t cpb_cnt_minus1,
                         bool sub_pic) {
  for (std::uint32_t k = 0; k <= cpb_cnt_minus1; ++k) {
    w.ue(s.bit_rate_value_minus1[k]);
    w.ue(s.cpb_size_value_minus1[k]);
    if (sub_pic) {
      w.ue(s.cpb_size_du_value_minus1[k]);
      w.ue(s.bit_rate_du_value_minus1[k]);
    }
    w.flag(s.cbr_flag[k]);
  }
}

bool read_hrd(bit_reader_t& r, hrd_t& h, bool common, int max_sub_layers_minus1) {
  if (common) {
    h.nal_hrd_parameters_present_flag = r.flag();
    h.vcl_hrd_parameters_present_flag = r.flag();
    if (h.nal_hrd_parameters_present_flag || h.vcl_hrd_parameters_present_flag) {
      h.sub_pic_hrd_params_present_flag = r.flag();
      if (h.sub_pic_hrd_params_present_flag) {
        h.tick_divisor_minus2 = static_cast<std::uint8_t>(r.u(8));
        h.du_cpb_removal_delay_increment_length_minus1 = static_cast<std::uint8_t>(r.u(5));
        h.sub_pic_cpb_params_in_pic_timing_sei_flag = r.flag();
        h.dpb_output_delay_du_length_minus1 = static_cast<std::uint8_t>(r.u(5));
      }
      h.bit_rate_scale = static_cast<std::uint8_t>(r.u(4));
      h.cpb_size_scale = static_cast<std::uint8_t>(r.u(4));
      if (h.sub_pic_hrd_params_present_flag) {
        h.cpb_size_du_scale = static_cast<std::uint8_t>(r.u(4));
      }
      h.initial_cpb_removal_delay_length_minus1 = static_cast<std::uint8_t>(r.u(5));
      h.au_cpb_removal_delay_length_minus1 = static_cast<std::uint8_t>(r.u(5));
      h.dpb_output_delay_length_minus1 = static_cast<std::uint8_t>(r.u(5));
    }
  }
  for (int i = 0; i <= max_sub_layers_minus1; ++i) {
    auto& l = h.layers[i];
    l.fixed_pic_rate_general_flag = r.flag();
    l.fixed_pic_rate_within_cvs_flag = l.fixed_pic_rate_general_flag ? true : r.flag();
    if (l.fixed_pic_rate_within_cvs_flag) {
      l.elemental_duration_in_tc_minus1 = r.ue();
    } else {
      l.low_delay_hrd_flag = r.flag();
    }
    if (!l.low_delay_hrd_flag) {
      l.cpb_cnt_minus1 = r.ue();
      if (l.cpb_cnt_minus1 > max_cpb_cnt_minus1) {
        return false;
      }
    }
    if (h.nal_hrd_parameters_present_flag &&
        !read_sub_layer_hrd(r, l.nal, l.cpb_cnt_minus1, h.sub_pic_hrd_params_present_flag)) {
      return false;
    }
    if (h.vcl_hrd_parameters_present_flag &&
        !read_sub_layer_hrd(r, l.vcl, l.cpb_cnt_minus1, h.sub_pic_hrd_params_present_flag)) {
      return false;
    }
  }
  return r.ok();
}

void write_hrd(bit_writer_t& w, const hrd_t& h, bool common, int max_sub_layers_minus1) {
  if (common) {
    w.flag(h.nal_hrd_parameters_present_flag);
    w.flag(h.vcl_hrd_parameters_present_flag);
    if (h.nal_hrd_parameters_present_flag || h.vcl_hrd_parameters_present_flag) {
      w.flag(h.sub_pic_hrd_params_present_flag);
      if (h.sub_pic_hrd_params_present_flag) {
        w.u(8, h.tick_divisor_minus2);
        w.u(5, h.du_cpb_removal_delay_increment_length_minus1);
        w.flag(h.sub_pic_cpb_params_in_pic_timing_sei_flag);
        w.u(5, h.dpb_output_delay_du_length_minus1);
      }
      w.u(4, h.bit_rate_scale);
      w.u(4, h.cpb_size_scale);
      if (h.sub_pic_hrd_params_present_flag) {
        w.u(4, h.cpb_size_du_scale);
      }
      w.u(5, h.initial_cpb_removal_delay_length_minus1);
      w.u(5, h.au_cpb_removal_delay_length_minus1);
      w.u(5, h.dpb_output_delay_length_minus1);
    }
  }
  for (int i = 0; i <= max_sub_layers_minus1; ++i) {
    const auto& l = h.layers[i];
    w.flag(l.fixed_pic_rate_general_flag);
    if (!l.fixed_pic_rate_general_flag) {
      w.flag(l.fixed_pic_rate_within_cvs_flag);
    }
    if (l.fixed_pic_rate_within_cvs_flag) {
      w.ue(l.elemental_duration_in_tc_minus1);
    } else {
      w.flag(l.low_delay_hrd_flag);
    }
    if (!l.low_delay_hrd_flag) {
      w.ue(l.cpb_cnt_minus1);
    }
    if (h.nal_hrd_parameters_present_flag) {
      write_sub_layer_hrd(w, l.nal, l.cpb_cnt_minus1, h.sub_pic_hrd_params_present_flag);
    }
    if (h.vcl_hrd_parameters_present_flag) {
      write_sub_layer_hrd(w, l.vcl, l.cpb_cnt_minus1, h.sub_pic_hrd_params_present_flag);
    }
  }
}

// --- vui_parameters -----------------------------------------------------------------------

bool read_vui(bit_reader_t& r, vui_t& v, int max_sub_layers_minus1) {
  if (!read_video_signal(r, v)) {
    return false;
  }
  v.neutral_chroma_indication_flag = r.flag();
  v.field_seq_flag = r.flag();
  v.frame_field_info_present_flag = r.flag();
  v.default_display_window_flag = r.flag();
  if (v.default_display_window_flag) {
    v.def_disp_win_left_offset = r.ue();
    v.def_disp_win_right_offset = r.ue();
    v.def_disp_win_top_offset = r.ue();
    v.def_disp_win_bottom_offset = r.ue();
  }
  v.vui_timing_info_present_flag = r.flag();
  if (v.vui_timing_info_present_flag) {
    v.vui_num_units_in_tick = r.u(32);
    v.vui_time_scale = r.u(32);
    v.vui_poc_proportional_to_timing_flag = r.flag();
    if (v.vui_poc_proportional_to_timing_flag) {
      v.vui_num_ticks_poc_diff_one_minus1 = r.ue();
    }
    v.vui_hrd_parameters_present_flag = r.flag();
    if (v.vui_hrd_parameters_present_flag && !read_hrd(r, v.hrd, true, max_sub_layers_minus1)) {
      return false;
    }
  }
  v.bitstream_restriction_flag = r.flag();
  if (v.bitstream_restriction_flag) {
    v.tiles_fixed_structure_flag = r.flag();
    v.motion_vectors_over_pic_boundaries_flag = r.flag();
    v.restricted_ref_pic_lists_flag = r.flag();
    v.min_spatial_segmentation_idc = r.ue();
    v.max_bytes_per_pic_denom = r.ue();
    v.max_bits_per_min_cu_denom = r.ue();
    v.log2_max_mv_length_horizontal = r.ue();
    v.log2_max_mv_length_vertical = r.ue();
  }
  return r.ok();
}

void write_vui(bit_writer_t& w, const vui_t& v, int max_sub_layers_minus1) {
  write_video_signal(w, v);
  w.flag(v.neutral_chroma_indication_flag);
  w.flag(v.field_seq_flag);
  w.flag(v.frame_field_info_present_flag);
  w.flag(v.default_display_window_flag);
  if (v.default_display_window_flag) {
    w.ue(v.def_disp_win_left_offset);
    w.ue(v.def_disp_win_right_offset);
    w.ue(v.def_disp_win_top_offset);
    w.ue(v.def_disp_win_bottom_offset);
  }
  w.flag(v.vui_timing_info_present_flag);
  if (v.vui_timing_info_present_flag) {
    w.u(32, v.vui_num_units_in_tick);
    w.u(32, v.vui_time_scale);
    w.flag(v.vui_poc_proportional_to_timing_flag);
    if (v.vui_poc_proportional_to_timing_flag) {
      w.ue(v.vui_num_ticks_poc_diff_one_minus1);
    }
    w.flag(v.vui_hrd_parameters_present_flag);
    if (v.vui_hrd_parameters_present_flag) {
      write_hrd(w, v.hrd, true, max_sub_layers_minus1);
    }
  }
  w.flag(v.bitstream_restriction_flag);
  if (v.bitstream_restriction_flag) {
    w.flag(v.tiles_fixed_structure_flag);
    w.flag(v.motion_vectors_over_pic_boundaries_flag);
    w.flag(v.restricted_ref_pic_lists_flag);
    w.ue(v.min_spatial_segmentation_idc);
    w.ue(v.max_bytes_per_pic_denom);
    w.ue(v.max_bits_per_min_cu_denom);
    w.ue(v.log2_max_mv_length_horizontal);
    w.ue(v.log2_max_mv_length_vertical);
  }
}

// --- scaling_list_data and st_ref_pic_set ----------------------------------------------

bool read_scaling_list(bit_reader_t& r, scaling_list_t& s) {
  for (int size_id = 0; size_id < 4; ++size_id) {
    for (int matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
      auto& e = s.lists[size_id][matrix_id];
      e.pred_mode_flag = r.flag();
      if (!e.pred_mode_flag) {
        e.pred_matrix_id_delta = r.ue();
        if (e.pred_matrix_id_delta > static_cast<std::uint32_t>(matrix_id)) {
          return false;
        }
      } else {
        const int coefs = std::min(64, 1 << (4 + (size_id << 1)));
        if (size_id > 1) {
          e.dc_coef_minus8 = r.se();
        }
        for (int i = 0; i < coefs; ++i) {
          e.delta_coef.push_back(r.se());
        }
      }
      if (!r.ok()) {
        return false;
      }
    }
  }
  return true;
}

void write_scaling_list(bit_writer_t& w, const scaling_list_t& s) {
  for (int size_id = 0; size_id < 4; ++size_id) {
    for (int matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
      const auto& e = s.lists[size_id][matrix_id];
      w.flag(e.pred_mode_flag);
      if (!e.pred_mode_flag) {
        w.ue(e.pred_matrix_id_delta);
      } else {
        if (size_id > 1) {
          w.se(e.dc_coef_minus8);
        }
        for (const auto delta : e.delta_coef) {
          w.se(delta);
        }
      }
    }
  }
}

bool read_st_ref_pic_set(bit_reader_t& r, std::vector<st_ref_pic_set_t>& sets, std::size_t idx) {
  st_ref_pic_set_t s;
  if (idx != 0) {
    s.inter_ref_pic_set_prediction_flag = r.flag();
  }
  if (s.inter_ref_pic_set_prediction_flag) {
    // In a sequence parameter set the reference is always the set before.
    const auto& ref = sets[idx - 1];
    s.delta_rps_sign = r.flag();
    s.abs_delta_rps_minus1 = r.ue();
    if (s.abs_delta_rps_minus1 > 0x7FFF) {
      return false;
    }
    const std::int32_t delta_rps =
        (s.delta_rps_sign ? -1 : 1) * static_cast<std::int32_t>(s.abs_delta_rps_minus1 + 1);
    const std::size_t neg = ref.delta_poc_s0.size();
    const std::size_t pos = ref.delta_poc_s1.size();
    const std::size_t count = neg + pos;
    for (std::size_t j = 0; j <= count; ++j) {
      const bool used = r.flag();
      s.used_by_curr_pic_flag.push_back(used);
      s.use_delta_flag.push_back(used ? true : r.flag());
    }
    auto use = [&](std::size_t j) { return static_cast<bool>(s.use_delta_flag[j]); };
    for (std::size_t j = pos; j-- > 0;) {
      const std::int32_t d = ref.delta_poc_s1[j] + delta_rps;
      if (d < 0 && use(neg + j)) {
        s.delta_poc_s0.push_back(d);
      }
    }
    if (delta_rps < 0 && use(count)) {
      s.delta_poc_s0.push_back(delta_rps);
    }
    for (std::size_t j = 0; j < neg; ++j) {
      const std::int32_t d = ref.delta_poc_s0[j] + delta_rps;
      if (d < 0 && use(j)) {
        s.delta_poc_s0.push_back(d);
      }
    }
    for (std::size_t j = neg; j-- > 0;) {
      const std::int32_t d = ref.delta_poc_s0[j] + delta_rps;
      if (d > 0 && use(j)) {
        s.delta_poc_s1.push_back(d);
      }
    }
    if (delta_rps > 0 && use(count)) {
      s.delta_poc_s1.push_back(delta_rps);
    }
    for (std::size_t j = 0; j < pos; ++j) {
      const std::int32_t d = ref.delta_poc_s1[j] + delta_rps;
      if (d > 0 && use(neg + j)) {
        s.delta_poc_s1.push_back(d);
      }
    }
  } else {
    const std::uint32_t negative = r.ue();
    const std::uint32_t positive = r.ue();
    if (negative > max_dpb_size || positive > max_dpb_size) {
      return false;
    }
    std::int32_t poc = 0;
    for (std::uint32_t i = 0; i < negative; ++i) {
      const std::uint32_t delta = r.ue();
      if (delta > 0x7FFF) {
        return false;
      }
      s.delta_poc_s0_minus1.push_back(delta);
      s.used_by_curr_pic_s0_flag.push_back(r.flag());
      poc -= static_cast<std::int32_t>(delta) + 1;
      s.delta_poc_s0.push_back(poc);
    }
    poc = 0;
    for (std::uint32_t i = 0; i < positive; ++i) {
      const std::uint32_t delta = r.ue();
      if (delta > 0x7FFF) {
        return false;
      }
      s.delta_poc_s1_minus1.push_back(delta);
      s.used_by_curr_pic_s1_flag.push_back(r.flag());
      poc += static_cast<std::int32_t>(delta) + 1;
      s.delta_poc_s1.push_back(poc);
    }
  }
  if (s.delta_poc_s0.size() + s.delta_poc_s1.size() > max_dpb_size || !r.ok()) {
    return false;
  }
  sets.push_back(std::move(s));
  return true;
}

void write_st_ref_pic_set(bit_writer_t& w, const st_ref_pic_set_t& s, std::size_t idx) {
  if (idx != 0) {
    w.flag(s.inter_ref_pic_set_prediction_flag);
  }
  if (s.inter_ref_pic_set_prediction_flag) {
    w.flag(s.delta_rps_sign);
    w.ue(s.abs_delta_rps_minus1);
    for (std::size_t j = 0; j < s.used_by_curr_pic_flag.size(); ++j) {
      w.flag(s.used_by_curr_pic_flag[j]);
      if (!s.used_by_curr_pic_flag[j]) {
        w.flag(s.use_delta_flag[j]);
      }
    }
  } else {
    w.ue(static_cast<std::uint32_t>(s.delta_poc_s0_minus1.size()));
    w.ue(static_cast<std::uint32_t>(s.delta_poc_s1_minus1.size()));
    for (std::size_t i = 0; i < s.delta_poc_s0_minus1.size(); ++i) {
      w.ue(s.delta_poc_s0_minus1[i]);
      w.flag(s.used_by_curr_pic_s0_flag[i]);
    }
    for (std::size_t i = 0; i < s.delta_poc_s1_minus1.size(); ++i) {
      w.ue(s.delta_poc_s1_minus1[i]);
      w.flag(s.used_by_curr_pic_s1_flag[i]);
    }
  }
}

bool read_extension_data(bit_reader_t& r, std::vector<bool>& bits) {
  while (r.more_rbsp_data()) {
    bits.push_back(r.flag());
  }
  return r.ok();
}

bytes_t finish(bit_writer_t& w, const std::array<std::uint8_t, 2>& header) {
  w.trailing_bits();
  return annexb_unit(header, w.bytes());
}

bool unit_of_type(std::span<const std::uint8_t> nal, int type) {
  return h265_nal_type(nal) == type;
}

} // namespace

// --- VPS ------------------------------------------------------------------------------------

std::optional<vps_t> parse_vps(std::span<const std::uint8_t> nal) {
  if (!unit_of_type(nal, nal_vps)) {
    return std::nullopt;
  }
  const bytes_t rbsp = unescape(nal.subspan(2));
  bit_reader_t r{rbsp};
  vps_t v;
  v.nal_header = {nal[0], nal[1]};
  v.vps_video_parameter_set_id = static_cast<std::uint8_t>(r.u(4));
  v.vps_base_layer_internal_flag = r.flag();
  v.vps_base_layer_available_flag = r.flag();
  v.vps_max_layers_minus1 = static_cast<std::uint8_t>(r.u(6));
  v.vps_max_sub_layers_minus1 = static_cast<std::uint8_t>(r.u(3));
  v.vps_temporal_id_nesting_flag = r.flag();
  v.vps_reserved_0xffff_16bits = static_cast<std::uint16_t>(r.u(16));
  const int sub = v.vps_max_sub_layers_minus1;
  if (sub >= max_sub_layers || !read_ptl(r, v.profile_tier_level, sub)) {
    return std::nullopt;
  }
  v.vps_sub_layer_ordering_info_present_flag = r.flag();
  for (int i = v.vps_sub_layer_ordering_info_present_flag ? 0 : sub; i <= sub; ++i) {
    v.vps_max_dec_pic_buffering_minus1[i] = r.ue();
    v.vps_max_num_reorder_pics[i] = r.ue();
    v.vps_max_latency_increase_plus1[i] = r.ue();
  }
  v.vps_max_layer_id = static_cast<std::uint8_t>(r.u(6));
  v.vps_num_layer_sets_minus1 = r.ue();
  if (v.vps_num_layer_sets_minus1 >= max_layer_sets || !r.ok()) {
    return std::nullopt;
  }
  for (std::uint32_t i = 1; i <= v.vps_num_layer_sets_minus1; ++i) {
    std::vector<bool> row;
    for (int j = 0; j <= v.vps_max_layer_id; ++j) {
      row.push_back(r.flag());
    }
    v.layer_id_included_flag.push_back(std::move(row));
    if (!r.ok()) {
      return std::nullopt;
    }
  }
  v.vps_timing_info_present_flag = r.flag();
  if (v.vps_timing_info_present_flag) {
    v.vps_num_units_in_tick = r.u(32);
    v.vps_time_scale = r.u(32);
    v.vps_poc_proportional_to_timing_flag = r.flag();
    if (v.vps_poc_proportional_to_timing_flag) {
      v.vps_num_ticks_poc_diff_one_minus1 = r.ue();
    }
    v.vps_num_hrd_parameters = r.ue();
    if (v.vps_num_hrd_parameters > v.vps_num_layer_sets_minus1 + 1 || !r.ok()) {
      return std::nullopt;
    }
    for (std::uint32_t i = 0; i < v.vps_num_hrd_parameters; ++i) {
      v.hrd_layer_set_idx.push_back(r.ue());
      v.cprms_present_flag.push_back(i > 0 ? r.flag() : true);
      hrd_t hrd;
      if (!read_hrd(r, hrd, v.cprms_present_flag.back(), sub)) {
        return std::nullopt;
      }
      v.hrd_parameters.push_back(hrd);
    }
  }
  v.vps_extension_flag = r.flag();
  if (v.vps_extension_flag && !read_extension_data(r, v.vps_extension_data)) {
    return std::nullopt;
  }
  if (!r.trailing_bits()) {
    return std::nullopt;
  }
  return v;
}

bytes_t write_vps(const vps_t& v) {
  bit_writer_t w;
  const int sub = v.vps_max_sub_layers_minus1;
  w.u(4, v.vps_video_parameter_set_id);
  w.flag(v.vps_base_layer_internal_flag);
  w.flag(v.vps_base_layer_available_flag);
  w.u(6, v.vps_max_layers_minus1);
  w.u(3, v.vps_max_sub_layers_minus1);
  w.flag(v.vps_temporal_id_nesting_flag);
  w.u(16, v.vps_reserved_0xffff_16bits);
  write_ptl(w, v.profile_tier_level, sub);
  w.flag(v.vps_sub_layer_ordering_info_present_flag);
  for (int i = v.vps_sub_layer_ordering_info_present_flag ? 0 : sub; i <= sub; ++i) {
    w.ue(v.vps_max_dec_pic_buffering_minus1[i]);
    w.ue(v.vps_max_num_reorder_pics[i]);
    w.ue(v.vps_max_latency_increase_plus1[i]);
  }
  w.u(6, v.vps_max_layer_id);
  w.ue(v.vps_num_layer_sets_minus1);
  for (const auto& row : v.layer_id_included_flag) {
    for (const bool flag : row) {
      w.flag(flag);
    }
  }
  w.flag(v.vps_timing_info_present_flag);
  if (v.vps_timing_info_present_flag) {
    w.u(32, v.vps_num_units_in_tick);
    w.u(32, v.vps_time_scale);
    w.flag(v.vps_poc_proportional_to_timing_flag);
    if (v.vps_poc_proportional_to_timing_flag) {
      w.ue(v.vps_num_ticks_poc_diff_one_minus1);
    }
    w.ue(v.vps_num_hrd_parameters);
    for (std::uint32_t i = 0; i < v.vps_num_hrd_parameters; ++i) {
      w.ue(v.hrd_layer_set_idx[i]);
      if (i > 0) {
        w.flag(v.cprms_present_flag[i]);
      }
      write_hrd(w, v.hrd_parameters[i], v.cprms_present_flag[i], sub);
    }
  }
  w.flag(v.vps_extension_flag);
  for (const bool bit : v.vps_extension_data) {
    w.flag(bit);
  }
  return finish(w, v.nal_header);
}

// --- SPS ------------------------------------------------------------------------------------

std::optional<sps_t> parse_sps(std::span<const std::uint8_t> nal) {
  if (!unit_of_type(nal, nal_sps)) {
    return std::nullopt;
  }
  const bytes_t rbsp = unescape(nal.subspan(2));
  bit_reader_t r{rbsp};
  sps_t s;
  s.nal_header = {nal[0], nal[1]};
  s.sps_video_parameter_set_id = static_cast<std::uint8_t>(r.u(4));
  s.sps_max_sub_layers_minus1 = static_cast<std::uint8_t>(r.u(3));
  s.sps_temporal_id_nesting_flag = r.flag();
  const int sub = s.sps_max_sub_layers_minus1;
  if (sub >= max_sub_layers || !read_ptl(r, s.profile_tier_level, sub)) {
    return std::nullopt;
  }
  s.sps_seq_parameter_set_id = r.ue();
  s.chroma_format_idc = r.ue();
  if (s.sps_seq_parameter_set_id > max_sps_id || s.chroma_format_idc > 3) {
    return std::nullopt;
  }
  if (s.chroma_format_idc == 3) {
    s.separate_colour_plane_flag = r.flag();
  }
  s.pic_width_in_luma_samples = r.ue();
  s.pic_height_in_luma_samples = r.ue();
  s.conformance_window_flag = r.flag();
  if (s.conformance_window_flag) {
    s.conf_win_left_offset = r.ue();
    s.conf_win_right_offset = r.ue();
    s.conf_win_top_offset = r.ue();
    s.conf_win_bottom_offset = r.ue();
  }
  s.bit_depth_luma_minus8 = r.ue();
  s.bit_depth_chroma_minus8 = r.ue();
  s.log2_max_pic_order_cnt_lsb_minus4 = r.ue();
  if (s.bit_depth_luma_minus8 > 8 || s.bit_depth_chroma_minus8 > 8 ||
      s.log2_max_pic_order_cnt_lsb_minus4 > 12) {
    return std::nullopt;
  }
  s.sps_sub_layer_ordering_info_present_flag = r.flag();
  for (int i = s.sps_sub_layer_ordering_info_present_flag ? 0 : sub; i <= sub; ++i) {
    s.sps_max_dec_pic_buffering_minus1[i] = r.ue();
    s.sps_max_num_reorder_pics[i] = r.ue();
    s.sps_max_latency_increase_plus1[i] = r.ue();
  }
  s.log2_min_luma_coding_block_size_minus3 = r.ue();
  s.log2_diff_max_min_luma_coding_block_size = r.ue();
  s.log2_min_luma_transform_block_size_minus2 = r.ue();
  s.log2_diff_max_min_luma_transform_block_size = r.ue();
  s.max_transform_hierarchy_depth_inter = r.ue();
  s.max_transform_hierarchy_depth_intra = r.ue();
  s.scaling_list_enabled_flag = r.flag();
  if (s.scaling_list_enabled_flag) {
    s.sps_scaling_list_data_present_flag = r.flag();
    if (s.sps_scaling_list_data_present_flag && !read_scaling_list(r, s.scaling_list)) {
      return std::nullopt;
    }
  }
  s.amp_enabled_flag = r.flag();
  s.sample_adaptive_offset_enabled_flag = r.flag();
  s.pcm_enabled_flag = r.flag();
  if (s.pcm_enabled_flag) {
    s.pcm_sample_bit_depth_luma_minus1 = static_cast<std::uint8_t>(r.u(4));
    s.pcm_sample_bit_depth_chroma_minus1 = static_cast<std::uint8_t>(r.u(4));
    s.log2_min_pcm_luma_coding_block_size_minus3 = r.ue();
    s.log2_diff_max_min_pcm_luma_coding_block_size = r.ue();
    s.pcm_loop_filter_disabled_flag = r.flag();
  }
  const std::uint32_t sets = r.ue();
  if (sets > max_st_ref_pic_sets || !r.ok()) {
    return std::nullopt;
  }
  for (std::uint32_t i = 0; i < sets; ++i) {
    if (!read_st_ref_pic_set(r, s.st_ref_pic_sets, i)) {
      return std::nullopt;
    }
  }
  s.long_term_ref_pics_present_flag = r.flag();
  if (s.long_term_ref_pics_present_flag) {
    const std::uint32_t count = r.ue();
    if (count > max_lt_ref_pics || !r.ok()) {
      return std::nullopt;
    }
    const int lsb_bits = static_cast<int>(s.log2_max_pic_order_cnt_lsb_minus4) + 4;
    for (std::uint32_t i = 0; i < count; ++i) {
      s.lt_ref_pic_poc_lsb_sps.push_back(r.u(lsb_bits));
      s.used_by_curr_pic_lt_sps_flag.push_back(r.flag());
    }
  }
  s.sps_temporal_mvp_enabled_flag = r.flag();
  s.strong_intra_smoothing_enabled_flag = r.flag();
  s.vui_parameters_present_flag = r.flag();
  if (s.vui_parameters_present_flag && !read_vui(r, s.vui, sub)) {
    return std::nullopt;
  }
  s.sps_extension_present_flag = r.flag();
  if (s.sps_extension_present_flag) {
    s.sps_range_extension_flag = r.flag();
    s.sps_multilayer_extension_flag = r.flag();
    s.sps_3d_extension_flag = r.flag();
    s.sps_scc_extension_flag = r.flag();
    s.sps_extension_4bits = static_cast<std::uint8_t>(r.u(4));
  }
  if (s.sps_3d_extension_flag || s.sps_scc_extension_flag) {
    return std::nullopt;
  }
  if (s.sps_range_extension_flag) {
    s.range_extension_flags = static_cast<std::uint16_t>(r.u(9));
  }
  if (s.sps_multilayer_extension_flag) {
    s.inter_view_mv_vert_constraint_flag = r.flag();
  }
  if (s.sps_extension_4bits && !read_extension_data(r, s.sps_extension_data)) {
    return std::nullopt;
  }
  if (!r.trailing_bits()) {
    return std::nullopt;
  }
  return s;
}

bytes_t write_sps(const sps_t& s) {
  bit_writer_t w;
  const int sub = s.sps_max_sub_layers_minus1;
  w.u(4, s.sps_video_parameter_set_id);
  w.u(3, s.sps_max_sub_layers_minus1);
  w.flag(s.sps_temporal_id_nesting_flag);
  write_ptl(w, s.profile_tier_level, sub);
  w.ue(s.sps_seq_parameter_set_id);
  w.ue(s.chroma_format_idc);
  if (s.chroma_format_idc == 3) {
    w.flag(s.separate_colour_plane_flag);
  }
  w.ue(s.pic_width_in_luma_samples);
  w.ue(s.pic_height_in_luma_samples);
  w.flag(s.conformance_window_flag);
  if (s.conformance_window_flag) {
    w.ue(s.conf_win_left_offset);
    w.ue(s.conf_win_right_offset);
    w.ue(s.conf_win_top_offset);
    w.ue(s.conf_win_bottom_offset);
  }
  w.ue(s.bit_depth_luma_minus8);
  w.ue(s.bit_depth_chroma_minus8);
  w.ue(s.log2_max_pic_order_cnt_lsb_minus4);
  w.flag(s.sps_sub_layer_ordering_info_present_flag);
  for (int i = s.sps_sub_layer_ordering_info_present_flag ? 0 : sub; i <= sub; ++i) {
    w.ue(s.sps_max_dec_pic_buffering_minus1[i]);
    w.ue(s.sps_max_num_reorder_pics[i]);
    w.ue(s.sps_max_latency_increase_plus1[i]);
  }
  w.ue(s.log2_min_luma_coding_block_size_minus3);
  w.ue(s.log2_diff_max_min_luma_coding_block_size);
  w.ue(s.log2_min_luma_transform_block_size_minus2);
  w.ue(s.log2_diff_max_min_luma_transform_block_size);
  w.ue(s.max_transform_hierarchy_depth_inter);
  w.ue(s.max_transform_hierarchy_depth_intra);
  w.flag(s.scaling_list_enabled_flag);
  if (s.scaling_list_enabled_flag) {
    w.flag(s.sps_scaling_list_data_present_flag);
    if (s.sps_scaling_list_data_present_flag) {
      write_scaling_list(w, s.scaling_list);
    }
  }
  w.flag(s.amp_enabled_flag);
  w.flag(s.sample_adaptive_offset_enabled_flag);
  w.flag(s.pcm_enabled_flag);
  if (s.pcm_enabled_flag) {
    w.u(4, s.pcm_sample_bit_depth_luma_minus1);
    w.u(4, s.pcm_sample_bit_depth_chroma_minus1);
    w.ue(s.log2_min_pcm_luma_coding_block_size_minus3);
    w.ue(s.log2_diff_max_min_pcm_luma_coding_block_size);
    w.flag(s.pcm_loop_filter_disabled_flag);
  }
  w.ue(static_cast<std::uint32_t>(s.st_ref_pic_sets.size()));
  for (std::size_t i = 0; i < s.st_ref_pic_sets.size(); ++i) {
    write_st_ref_pic_set(w, s.st_ref_pic_sets[i], i);
  }
  w.flag(s.long_term_ref_pics_present_flag);
  if (s.long_term_ref_pics_present_flag) {
    w.ue(static_cast<std::uint32_t>(s.lt_ref_pic_poc_lsb_sps.size()));
    const int lsb_bits = static_cast<int>(s.log2_max_pic_order_cnt_lsb_minus4) + 4;
    for (std::size_t i = 0; i < s.lt_ref_pic_poc_lsb_sps.size(); ++i) {
      w.u(lsb_bits, s.lt_ref_pic_poc_lsb_sps[i]);
      w.flag(s.used_by_curr_pic_lt_sps_flag[i]);
    }
  }
  w.flag(s.sps_temporal_mvp_enabled_flag);
  w.flag(s.strong_intra_smoothing_enabled_flag);
  w.flag(s.vui_parameters_present_flag);
  if (s.vui_parameters_present_flag) {
    write_vui(w, s.vui, sub);
  }
  w.flag(s.sps_extension_present_flag);
  if (s.sps_extension_present_flag) {
    w.flag(s.sps_range_extension_flag);
    w.flag(s.sps_multilayer_extension_flag);
    w.flag(s.sps_3d_extension_flag);
    w.flag(s.sps_scc_extension_flag);
    w.u(4, s.sps_extension_4bits);
  }
  if (s.sps_range_extension_flag) {
    w.u(9, s.range_extension_flags);
  }
  if (s.sps_multilayer_extension_flag) {
    w.flag(s.inter_view_mv_vert_constraint_flag);
  }
  for (const bool bit : s.sps_extension_data) {
    w.flag(bit);
  }
  return finish(w, s.nal_header);
}

// --- PPS, slices, access units ----------------------------------------------------------

std::optional<pps_ids_t> parse_pps_ids(std::span<const std::uint8_t> nal) {
  if (!unit_of_type(nal, nal_pps)) {
    return std::nullopt;
  }
  const bytes_t rbsp = unescape(nal.subspan(2, std::min<std::size_t>(nal.size() - 2, 16)));
  bit_reader_t r{rbsp};
  pps_ids_t ids{r.ue(), r.ue()};
  if (!r.ok() || ids.pps_id > max_pps_id || ids.sps_id > max_sps_id) {
    return std::nullopt;
  }
  return ids;
}

std::optional<std::uint32_t> parse_slice_pps_id(std::span<const std::uint8_t> nal) {
  const int type = h265_nal_type(nal);
  if (type < 0 || type > 31) {
    return std::nullopt;
  }
  const bytes_t rbsp = unescape(nal.subspan(2, std::min<std::size_t>(nal.size() - 2, 16)));
  bit_reader_t r{rbsp};
  r.flag(); // first_slice_segment_in_pic_flag
  if (type >= 16 && type <= 23) {
    r.flag(); // no_output_of_prior_pics_flag
  }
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
  std::vector<std::span<const std::uint8_t>> vps_bytes;
  std::vector<std::span<const std::uint8_t>> sps_bytes;
  std::map<std::uint32_t, std::size_t> vps_by_id;
  std::map<std::uint32_t, std::size_t> sps_by_id;
  std::map<std::uint32_t, std::uint32_t> sps_of_pps;
  std::optional<std::size_t> active;
  for (const auto& unit : units) {
    const int type = h265_nal_type(unit.bytes);
    if (type == nal_vps) {
      if (auto vps = parse_vps(unit.bytes)) {
        vps_by_id[vps->vps_video_parameter_set_id] = au.vps.size();
        au.vps.push_back(std::move(*vps));
        vps_bytes.push_back(unit.bytes);
      }
    } else if (type == nal_sps) {
      if (auto sps = parse_sps(unit.bytes)) {
        sps_by_id[sps->sps_seq_parameter_set_id] = au.sps.size();
        au.sps.push_back(std::move(*sps));
        sps_bytes.push_back(unit.bytes);
      }
    } else if (type == nal_pps) {
      if (auto ids = parse_pps_ids(unit.bytes)) {
        sps_of_pps[ids->pps_id] = ids->sps_id;
      }
    } else if (type >= 0 && type <= 31 && !active) {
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
  }
  if (!active && !au.sps.empty()) {
    active = au.sps.size() - 1;
  }
  if (active) {
    au.active_sps = au.sps[*active];
    au.active_sps_bytes = sps_bytes[*active];
    auto vps = vps_by_id.find(au.active_sps->sps_video_parameter_set_id);
    if (vps != vps_by_id.end()) {
      au.active_vps = au.vps[vps->second];
      au.active_vps_bytes = vps_bytes[vps->second];
    }
  }
  if (!au.active_vps && !au.vps.empty()) {
    au.active_vps = au.vps.back();
    au.active_vps_bytes = vps_bytes.back();
  }
  return au;
}

} // namespace cbs::h265
