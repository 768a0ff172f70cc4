#pragma once
// H.264 sequence parameter sets with their VUI and HRD parameters, read and written
// field by field so that a set can be changed and put back into the stream; and just
// enough of the picture parameter sets and slice headers to tell which SPS a picture uses.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cbs/nal.h"
#include "cbs/video_signal.h"

namespace cbs::h264 {

enum nal_type_e : int {
  nal_slice = 1,
  nal_idr_slice = 5,
  nal_sei = 6,
  nal_sps = 7,
  nal_pps = 8,
  nal_aud = 9,
};

struct hrd_t {
  std::uint32_t cpb_cnt_minus1 = 0;
  std::uint8_t bit_rate_scale = 0;
  std::uint8_t cpb_size_scale = 0;
  std::array<std::uint32_t, 32> bit_rate_value_minus1{};
  std::array<std::uint32_t, 32> cpb_size_value_minus1{};
  std::array<std::uint8_t, 32> cbr_flag{};
  std::uint8_t initial_cpb_removal_delay_length_minus1 = 0;
  std::uint8_t cpb_removal_delay_length_minus1 = 0;
  std::uint8_t dpb_output_delay_length_minus1 = 0;
  std::uint8_t time_offset_length = 0;
};

struct vui_t : video_signal_t {
  bool timing_info_present_flag = false;
  std::uint32_t num_units_in_tick = 0;
  std::uint32_t time_scale = 0;
  bool fixed_frame_rate_flag = false;

  bool nal_hrd_parameters_present_flag = false;
  hrd_t nal_hrd;
  bool vcl_hrd_parameters_present_flag = false;
  hrd_t vcl_hrd;
  bool low_delay_hrd_flag = false;
  bool pic_struct_present_flag = false;

  bool bitstream_restriction_flag = false;
  bool motion_vectors_over_pic_boundaries_flag = false;
  std::uint32_t max_bytes_per_pic_denom = 0;
  std::uint32_t max_bits_per_mb_denom = 0;
  std::uint32_t log2_max_mv_length_horizontal = 0;
  std::uint32_t log2_max_mv_length_vertical = 0;
  std::uint32_t max_num_reorder_frames = 0;
  std::uint32_t max_dec_frame_buffering = 0;
};

struct sps_t {
  // The NAL unit header byte as read (forbidden bit, nal_ref_idc, type).
  std::uint8_t nal_header = 0x67;

  std::uint8_t profile_idc = 0;
  // constraint_set0..5 flags and the two reserved bits, as one byte.
  std::uint8_t constraint_flags = 0;
  std::uint8_t level_idc = 0;
  std::uint32_t seq_parameter_set_id = 0;

  std::uint32_t chroma_format_idc = 1;
  bool separate_colour_plane_flag = false;
  std::uint32_t bit_depth_luma_minus8 = 0;
  std::uint32_t bit_depth_chroma_minus8 = 0;
  bool qpprime_y_zero_transform_bypass_flag = false;
  bool seq_scaling_matrix_present_flag = false;
  std::array<bool, 12> seq_scaling_list_present_flag{};
  // The delta_scale values of each list as coded (a list can stop early).
  std::array<std::vector<std::int32_t>, 12> scaling_list_deltas{};

  std::uint32_t log2_max_frame_num_minus4 = 0;
  std::uint32_t pic_order_cnt_type = 0;
  std::uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  bool delta_pic_order_always_zero_flag = false;
  std::int32_t offset_for_non_ref_pic = 0;
  std::int32_t offset_for_top_to_bottom_field = 0;
  std::vector<std::int32_t> offset_for_ref_frame;

  std::uint32_t max_num_ref_frames = 0;
  bool gaps_in_frame_num_value_allowed_flag = false;
  std::uint32_t pic_width_in_mbs_minus1 = 0;
  std::uint32_t pic_height_in_map_units_minus1 = 0;
  bool frame_mbs_only_flag = true;
  bool mb_adaptive_frame_field_flag = false;
  bool direct_8x8_inference_flag = false;
  bool frame_cropping_flag = false;
  std::uint32_t frame_crop_left_offset = 0;
  std::uint32_t frame_crop_right_offset = 0;
  std::uint32_t frame_crop_top_offset = 0;
  std::uint32_t frame_crop_bottom_offset = 0;

  bool vui_parameters_present_flag = false;
  vui_t vui;
};

// Reads an SPS from a whole NAL unit (header byte included, still escaped).
std::optional<sps_t> parse_sps(std::span<const std::uint8_t> nal);
// The SPS as an Annex B unit with a four-byte start code.
bytes_t write_sps(const sps_t& sps);

// The id of a PPS and the SPS it refers to.
struct pps_ids_t {
  std::uint32_t pps_id;
  std::uint32_t sps_id;
};
std::optional<pps_ids_t> parse_pps_ids(std::span<const std::uint8_t> nal);
// The PPS id a slice refers to.
std::optional<std::uint32_t> parse_slice_pps_id(std::span<const std::uint8_t> nal);

// The parameter sets of one access unit.
struct access_unit_t {
  std::vector<sps_t> sps; // in stream order
  // The SPS the first slice activates through its PPS; without a slice that resolves,
  // the last SPS of the unit. Empty when the unit holds no readable SPS.
  std::optional<sps_t> active_sps;
  // The escaped bytes of the active SPS unit as it stood in the stream.
  std::span<const std::uint8_t> active_sps_bytes;
};

// Reads the SPS and PPS units of an Annex B access unit and resolves the active SPS.
// Units that do not parse are skipped; nullopt only when the stream holds no unit.
std::optional<access_unit_t> read_access_unit(std::span<const std::uint8_t> stream);

} // namespace cbs::h264
