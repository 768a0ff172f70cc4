#include "cbs/av1.h"

#include "cbs/bitstream.h"

namespace cbs::av1 {

std::optional<std::vector<obu_t>> split_obus(std::span<const std::uint8_t> data) {
  std::vector<obu_t> obus;
  std::size_t pos = 0;
  while (pos < data.size()) {
    bit_reader_t r{data.subspan(pos)};
    if (r.u(1) != 0) { // obu_forbidden_bit
      return std::nullopt;
    }
    obu_t obu;
    obu.type = static_cast<int>(r.u(4));
    const bool extension = r.flag();
    const bool has_size = r.flag();
    r.u(1);
    if (extension) {
      r.u(8);
    }
    if (!has_size) {
      // Only the last unit of a stream may omit its size; it runs to the end.
      if (!r.ok()) {
        return std::nullopt;
      }
      const std::size_t header = r.position() / 8;
      obu.payload = data.subspan(pos + header);
      obus.push_back(obu);
      break;
    }
    const std::uint32_t size = r.leb128();
    if (!r.ok()) {
      return std::nullopt;
    }
    const std::size_t header = r.position() / 8;
    if (size > data.size() - pos - header) {
      return std::nullopt;
    }
    obu.payload = data.subspan(pos + header, size);
    obus.push_back(obu);
    pos += header + size;
  }
  return obus;
}

namespace {

bool read_color_config(bit_reader_t& r, std::uint8_t profile, color_config_t& c) {
  const bool high_bitdepth = r.flag();
  if (profile == 2 && high_bitdepth) {
    c.bit_depth = r.flag() ? 12 : 10;
  } else {
    c.bit_depth = high_bitdepth ? 10 : 8;
  }
  c.mono_chrome = profile == 1 ? false : r.flag();
  c.color_description_present_flag = r.flag();
  if (c.color_description_present_flag) {
    c.color_primaries = static_cast<std::uint8_t>(r.u(8));
    c.transfer_characteristics = static_cast<std::uint8_t>(r.u(8));
    c.matrix_coefficients = static_cast<std::uint8_t>(r.u(8));
  }
  if (c.mono_chrome) {
    c.color_range = r.flag();
    return r.ok();
  }
  if (c.color_primaries == 1 && c.transfer_characteristics == 13 && c.matrix_coefficients == 0) {
    // sRGB: full range 4:4:4 by definition.
    c.color_range = true;
    c.subsampling_x = c.subsampling_y = false;
  } else {
    c.color_range = r.flag();
    if (profile == 0) {
      c.subsampling_x = c.subsampling_y = true;
    } else if (profile == 1) {
      c.subsampling_x = c.subsampling_y = false;
    } else if (c.bit_depth == 12) {
      c.subsampling_x = r.flag();
      c.subsampling_y = c.subsampling_x ? r.flag() : false;
    } else {
      c.subsampling_x = true;
      c.subsampling_y = false;
    }
    if (c.subsampling_x && c.subsampling_y) {
      r.u(2); // chroma_sample_position
    }
  }
  r.flag(); // separate_uv_delta_q
  return r.ok();
}

} // namespace

std::optional<sequence_header_t> parse_sequence_header(std::span<const std::uint8_t> payload) {
  bit_reader_t r{payload};
  sequence_header_t s;
  s.seq_profile = static_cast<std::uint8_t>(r.u(3));
  if (s.seq_profile > 2) {
    return std::nullopt;
  }
  s.still_picture = r.flag();
  s.reduced_still_picture_header = r.flag();
  bool decoder_model_info_present = false;
  int buffer_delay_length = 0;
  if (s.reduced_still_picture_header) {
    s.seq_level_idx_0 = static_cast<std::uint8_t>(r.u(5));
  } else {
    if (r.flag()) {   // timing_info_present_flag
      r.u(32);        // num_units_in_display_tick
      r.u(32);        // time_scale
      if (r.flag()) { // equal_picture_interval
        r.uvlc();
      }
      decoder_model_info_present = r.flag();
      if (decoder_model_info_present) {
        buffer_delay_length = static_cast<int>(r.u(5)) + 1;
        r.u(32); // num_units_in_decoding_tick
        r.u(5);  // buffer_removal_time_length_minus_1
        r.u(5);  // frame_presentation_time_length_minus_1
      }
    }
    const bool initial_display_delay_present = r.flag();
    const int operating_points = static_cast<int>(r.u(5)) + 1;
    for (int i = 0; i < operating_points; ++i) {
      r.u(12); // operating_point_idc
      const auto level = static_cast<std::uint8_t>(r.u(5));
      if (i == 0) {
        s.seq_level_idx_0 = level;
      }
      if (level > 7) {
        r.flag(); // seq_tier
      }
      if (decoder_model_info_present && r.flag()) {
        r.u(buffer_delay_length); // decoder_buffer_delay
        r.u(buffer_delay_length); // encoder_buffer_delay
        r.flag();                 // low_delay_mode_flag
      }
      if (initial_display_delay_present && r.flag()) {
        r.u(4);
      }
      if (!r.ok()) {
        return std::nullopt;
      }
    }
  }
  const int width_bits = static_cast<int>(r.u(4)) + 1;
  const int height_bits = static_cast<int>(r.u(4)) + 1;
  s.max_frame_width_minus_1 = r.u(width_bits);
  s.max_frame_height_minus_1 = r.u(height_bits);
  if (!s.reduced_still_picture_header && r.flag()) { // frame_id_numbers_present_flag
    r.u(4);
    r.u(3);
  }
  r.flag(); // use_128x128_superblock
  r.flag(); // enable_filter_intra
  r.flag(); // enable_intra_edge_filter
  if (!s.reduced_still_picture_header) {
    r.flag(); // enable_interintra_compound
    r.flag(); // enable_masked_compound
    r.flag(); // enable_warped_motion
    r.flag(); // enable_dual_filter
    const bool order_hint = r.flag();
    if (order_hint) {
      r.flag(); // enable_jnt_comp
      r.flag(); // enable_ref_frame_mvs
    }
    int force_screen_content_tools = 2;
    if (!r.flag()) { // seq_choose_screen_content_tools
      force_screen_content_tools = static_cast<int>(r.u(1));
    }
    if (force_screen_content_tools > 0 && !r.flag()) { // seq_choose_integer_mv
      r.u(1);                                          // seq_force_integer_mv
    }
    if (order_hint) {
      r.u(3);
    }
  }
  r.flag(); // enable_superres
  r.flag(); // enable_cdef
  r.flag(); // enable_restoration
  if (!read_color_config(r, s.seq_profile, s.color_config)) {
    return std::nullopt;
  }
  r.flag(); // film_grain_params_present
  if (!r.ok()) {
    return std::nullopt;
  }
  return s;
}

std::optional<sequence_header_t> find_sequence_header(std::span<const std::uint8_t> data) {
  const auto obus = split_obus(data);
  if (!obus) {
    return std::nullopt;
  }
  for (const auto& obu : *obus) {
    if (obu.type == obu_sequence_header) {
      return parse_sequence_header(obu.payload);
    }
  }
  return std::nullopt;
}

} // namespace cbs::av1
