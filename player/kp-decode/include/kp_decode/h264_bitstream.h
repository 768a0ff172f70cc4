#pragma once
// Reading an H.264 sequence parameter set into its syntax elements and writing it back, so
// that the decoder can be told to hold one reference frame and buffer one frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kp_decode::h264_bitstream {

// Bit cursor over a fixed-capacity buffer, most significant bit first. Reads past the
// capacity give 0 bits and writes past it store nothing; the position keeps advancing
// either way, so an overrun shows as a final position beyond the capacity.
class Bs {
public:
  Bs(std::uint8_t* data, std::size_t capacity) : data_{data}, capacity_{capacity} {}

  std::uint32_t read_bit();
  std::uint32_t read_bits(int count); // up to 32
  std::uint8_t read_u8() { return static_cast<std::uint8_t>(read_bits(8)); }
  std::uint32_t read_ue();
  std::int32_t read_se();

  void write_bit(std::uint32_t bit);
  void write_bits(std::uint32_t value, int count);
  void write_u8(std::uint8_t value) { write_bits(value, 8); }
  void write_ue(std::uint32_t value);
  void write_se(std::int32_t value);

  std::size_t byte_pos() const { return pos_; }
  int bits_left() const { return bits_left_; }
  // Bits consumed or produced so far.
  std::uint64_t bit_pos() const { return pos_ * 8u + static_cast<unsigned>(8 - bits_left_); }

private:
  void advance();

  std::uint8_t* data_;
  std::size_t capacity_;
  std::size_t pos_ = 0;
  int bits_left_ = 8;
};

struct HrdParameters {
  std::int32_t cpb_cnt_minus1 = 0;
  std::int32_t bit_rate_scale = 0;
  std::int32_t cpb_size_scale = 0;
  std::array<std::int32_t, 32> bit_rate_value_minus1{};
  std::array<std::int32_t, 32> cpb_size_value_minus1{};
  std::array<std::int32_t, 32> cbr_flag{};
  std::int32_t initial_cpb_removal_delay_length_minus1 = 0;
  std::int32_t cpb_removal_delay_length_minus1 = 0;
  std::int32_t dpb_output_delay_length_minus1 = 0;
  std::int32_t time_offset_length = 0;

  friend bool operator==(const HrdParameters&, const HrdParameters&) = default;
};

struct SpsRecord {
  std::int32_t nal_ref_idc = 0;
  std::int32_t nal_unit_type = 0;

  std::int32_t profile_idc = 0;
  std::int32_t constraint_set0_flag = 0;
  std::int32_t constraint_set1_flag = 0;
  std::int32_t constraint_set2_flag = 0;
  std::int32_t constraint_set3_flag = 0;
  std::int32_t constraint_set4_flag = 0;
  std::int32_t constraint_set5_flag = 0;
  std::int32_t reserved_zero_2bits = 0;
  std::int32_t level_idc = 0;
  std::int32_t seq_parameter_set_id = 0;
  std::int32_t chroma_format_idc = 1;
  std::int32_t separate_colour_plane_flag = 0;
  std::int32_t bit_depth_luma_minus8 = 0;
  std::int32_t bit_depth_chroma_minus8 = 0;
  std::int32_t qpprime_y_zero_transform_bypass_flag = 0;
  std::int32_t seq_scaling_matrix_present_flag = 0;
  std::array<std::int32_t, 12> seq_scaling_list_present_flag{};
  std::array<std::array<std::int32_t, 16>, 6> ScalingList4x4{};
  std::array<std::array<std::int32_t, 64>, 6> ScalingList8x8{};
  std::array<std::int32_t, 12> UseDefaultScalingMatrixFlag{};
  std::int32_t log2_max_frame_num_minus4 = 0;
  std::int32_t pic_order_cnt_type = 0;
  std::int32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  std::int32_t delta_pic_order_always_zero_flag = 0;
  std::int32_t offset_for_non_ref_pic = 0;
  std::int32_t offset_for_top_to_bottom_field = 0;
  std::int32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
  std::array<std::int32_t, 256> offset_for_ref_frame{};
  std::int32_t max_num_ref_frames = 0;
  std::int32_t gaps_in_frame_num_value_allowed_flag = 0;
  std::int32_t pic_width_in_mbs_minus1 = 0;
  std::int32_t pic_height_in_map_units_minus1 = 0;
  std::int32_t frame_mbs_only_flag = 0;
  std::int32_t mb_adaptive_frame_field_flag = 0;
  std::int32_t direct_8x8_inference_flag = 0;
  std::int32_t frame_cropping_flag = 0;
  std::int32_t frame_crop_left_offset = 0;
  std::int32_t frame_crop_right_offset = 0;
  std::int32_t frame_crop_top_offset = 0;
  std::int32_t frame_crop_bottom_offset = 0;
  std::int32_t vui_parameters_present_flag = 0;

  // vui_parameters
  std::int32_t aspect_ratio_info_present_flag = 0;
  std::int32_t aspect_ratio_idc = 0;
  std::int32_t sar_width = 0;
  std::int32_t sar_height = 0;
  std::int32_t overscan_info_present_flag = 0;
  std::int32_t overscan_appropriate_flag = 0;
  std::int32_t video_signal_type_present_flag = 0;
  std::int32_t video_format = 0;
  std::int32_t video_full_range_flag = 0;
  std::int32_t colour_description_present_flag = 0;
  std::int32_t colour_primaries = 0;
  std::int32_t transfer_characteristics = 0;
  std::int32_t matrix_coefficients = 0;
  std::int32_t chroma_loc_info_present_flag = 0;
  std::int32_t chroma_sample_loc_type_top_field = 0;
  std::int32_t chroma_sample_loc_type_bottom_field = 0;
  std::int32_t timing_info_present_flag = 0;
  std::int32_t num_units_in_tick = 0;
  std::int32_t time_scale = 0;
  std::int32_t fixed_frame_rate_flag = 0;
  std::int32_t nal_hrd_parameters_present_flag = 0;
  std::int32_t vcl_hrd_parameters_present_flag = 0;
  HrdParameters nal_hrd;
  HrdParameters vcl_hrd;
  std::int32_t low_delay_hrd_flag = 0;
  std::int32_t pic_struct_present_flag = 0;
  std::int32_t bitstream_restriction_flag = 0;
  std::int32_t motion_vectors_over_pic_boundaries_flag = 0;
  std::int32_t max_bytes_per_pic_denom = 0;
  std::int32_t max_bits_per_mb_denom = 0;
  std::int32_t log2_max_mv_length_horizontal = 0;
  std::int32_t log2_max_mv_length_vertical = 0;
  std::int32_t max_num_reorder_frames = 0;
  std::int32_t max_dec_frame_buffering = 0;

  friend bool operator==(const SpsRecord&, const SpsRecord&) = default;
};

struct ReadResult {
  bool failed = true;
  std::size_t consumed = 0;
};

struct WriteResult {
  bool failed = true;
  std::size_t written = 0;
};

// One NAL unit without start code, emulation prevention bytes still in.
ReadResult read_nal_unit(SpsRecord& record, std::span<const std::uint8_t> nal);
// Writes a placeholder byte, then the escaped NAL unit.
WriteResult write_nal_unit(SpsRecord& record, std::uint8_t* out, std::size_t capacity);

void read_hrd_parameters(Bs& bs, HrdParameters& hrd);
void write_hrd_parameters(Bs& bs, HrdParameters& hrd);

// bytes: a start code and an SPS NAL unit. Gives the same layout with the SPS rewritten to
// one reference frame and one-frame buffering, or a copy of the input when no rewrite is
// needed or possible.
std::vector<std::uint8_t> fixup_sps(std::span<const std::uint8_t> bytes);

} // namespace kp_decode::h264_bitstream
