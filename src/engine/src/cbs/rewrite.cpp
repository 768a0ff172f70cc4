#include "cbs/rewrite.h"

#include <optional>

#include "cbs/h264.h"
#include "cbs/h265.h"

namespace cbs {

std::string_view message(error_e e) {
  switch (e) {
  case error_e::ok:
    return "Success";
  case error_e::no_units:
    return "Invalid data found when processing input";
  case error_e::no_parameter_set:
    return "no parameter set in the packet";
  }
  return "unknown error";
}

namespace {

// The access unit if it names an active SPS; otherwise nullopt, and error says why.
template <typename access_unit_t>
std::optional<access_unit_t> with_active_sps(std::optional<access_unit_t> au, error_e& error) {
  if (!au) {
    error = error_e::no_units;
    return std::nullopt;
  }
  if (!au->active_sps) {
    error = error_e::no_parameter_set;
    return std::nullopt;
  }
  error = error_e::ok;
  return au;
}

// A fresh VUI that states the session's range and colour description.
template <typename vui_t> vui_t colour_vui(const colour_params_t& p) {
  vui_t vui;
  vui.video_signal_type_present_flag = true;
  vui.video_format = 5; // unspecified
  vui.video_full_range_flag = p.full_range;
  vui.colour_description_present_flag = true;
  vui.colour_primaries = p.colour_primaries;
  vui.transfer_characteristics = p.transfer_characteristics;
  vui.matrix_coefficients = p.matrix_coefficients;
  return vui;
}

} // namespace

h264_rewrite_t rewrite_h264(std::span<const std::uint8_t> access_unit, const colour_params_t& p) {
  h264_rewrite_t out;
  const auto au = with_active_sps(h264::read_access_unit(access_unit), out.error);
  if (!au) {
    return out;
  }
  h264::sps_t sps = *au->active_sps;
  if (p.refs >= 1) {
    sps.max_num_ref_frames = static_cast<std::uint32_t>(p.refs);
  }
  sps.vui_parameters_present_flag = true;
  sps.vui = colour_vui<h264::vui_t>(p);
  auto& vui = sps.vui;
  vui.low_delay_hrd_flag = true;
  vui.bitstream_restriction_flag = true;
  vui.motion_vectors_over_pic_boundaries_flag = true;
  vui.log2_max_mv_length_horizontal = 16;
  vui.log2_max_mv_length_vertical = 16;
  vui.max_num_reorder_frames = 0;
  vui.max_dec_frame_buffering = sps.max_num_ref_frames;

  out.sps.corrected = h264::write_sps(sps);
  out.sps.as_encoded = h264::write_sps(*au->active_sps);
  return out;
}

h265_rewrite_t rewrite_h265(std::span<const std::uint8_t> access_unit, const colour_params_t& p) {
  h265_rewrite_t out;
  const auto au = with_active_sps(h265::read_access_unit(access_unit), out.error);
  if (!au) {
    return out;
  }

  if (au->active_vps) {
    h265::vps_t vps = *au->active_vps;
    vps.profile_tier_level.general_profile_compatibility_flag[4] = true;
    out.vps.corrected = h265::write_vps(vps);
    out.vps.as_encoded = h265::write_vps(*au->active_vps);
  }

  h265::sps_t sps = *au->active_sps;
  sps.profile_tier_level.general_profile_compatibility_flag[4] = true;
  sps.vui_parameters_present_flag = true;
  sps.vui = colour_vui<h265::vui_t>(p);
  auto& vui = sps.vui;
  if (au->active_vps) {
    const auto& v = *au->active_vps;
    vui.vui_timing_info_present_flag = v.vps_timing_info_present_flag;
    vui.vui_num_units_in_tick = v.vps_num_units_in_tick;
    vui.vui_time_scale = v.vps_time_scale;
    vui.vui_poc_proportional_to_timing_flag = v.vps_poc_proportional_to_timing_flag;
    vui.vui_num_ticks_poc_diff_one_minus1 = v.vps_num_ticks_poc_diff_one_minus1;
  }
  vui.bitstream_restriction_flag = true;
  vui.motion_vectors_over_pic_boundaries_flag = true;
  vui.restricted_ref_pic_lists_flag = true;
  vui.max_bytes_per_pic_denom = 0;
  vui.max_bits_per_min_cu_denom = 0;
  vui.log2_max_mv_length_horizontal = 15;
  vui.log2_max_mv_length_vertical = 15;

  out.sps.corrected = h265::write_sps(sps);
  out.sps.as_encoded = h265::write_sps(*au->active_sps);
  return out;
}

bool h264_has_vui(std::span<const std::uint8_t> access_unit, error_e& error) {
  const auto au = with_active_sps(h264::read_access_unit(access_unit), error);
  return au && au->active_sps->vui_parameters_present_flag;
}

bool h265_has_vui(std::span<const std::uint8_t> access_unit, error_e& error) {
  const auto au = with_active_sps(h265::read_access_unit(access_unit), error);
  return au && au->active_sps->vui_parameters_present_flag;
}

} // namespace cbs
