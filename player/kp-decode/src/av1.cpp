#include "kp_decode/av1.h"

namespace kp_decode::av1 {

namespace {

void put_leb128(Bytes& out, std::size_t value) {
  do {
    std::uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value != 0) {
      byte |= 0x80;
    }
    out.push_back(byte);
  } while (value != 0);
}
} // namespace

std::uint32_t BitReader::f(int bits) {
  std::uint32_t value = 0;
  for (int i = 0; i < bits; ++i) {
    std::uint32_t bit = 0;
    if (bit_ / 8 < data_.size()) {
      bit = (data_[bit_ / 8] >> (7 - bit_ % 8)) & 1u;
    } else {
      overrun_ = true;
    }
    ++bit_;
    value = (value << 1) | bit;
  }
  return value;
}

std::uint32_t BitReader::uvlc() {
  int zeros = 0;
  while (true) {
    const bool done = flag();
    if (overrun_) {
      return 0;
    }
    if (done) {
      break;
    }
    if (++zeros >= 32) {
      return 0xFFFFFFFFu;
    }
  }
  const std::uint64_t value = f(zeros) + (std::uint64_t{1} << zeros) - 1;
  return static_cast<std::uint32_t>(value);
}

std::variant<Obu, ObuError> parse_obu(std::span<const std::uint8_t> data) {
  if (data.empty()) {
    return ObuError::Truncated;
  }
  const std::uint8_t header = data[0];
  if (header & 0x80) {
    return ObuError::ForbiddenBit;
  }
  Obu obu;
  obu.obu_type = (header >> 3) & 0x0F;
  std::size_t pos = (header & 0x04) ? 2 : 1;
  if (pos > data.size()) {
    return ObuError::Truncated;
  }
  std::size_t payload_size = 0;
  if (header & 0x02) {
    std::uint64_t value = 0;
    for (int i = 0;; ++i) {
      if (i == 8) {
        return ObuError::SizeTooLarge;
      }
      if (pos >= data.size()) {
        return ObuError::Truncated;
      }
      const std::uint8_t byte = data[pos++];
      value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
      if (value > 0xFFFFFFFFu) {
        return ObuError::SizeTooLarge;
      }
      if (!(byte & 0x80)) {
        break;
      }
    }
    payload_size = static_cast<std::size_t>(value);
    if (payload_size > data.size() - pos) {
      return ObuError::Truncated;
    }
  } else {
    payload_size = data.size() - pos;
  }
  obu.payload = data.subspan(pos, payload_size);
  obu.consumed = pos + payload_size;
  obu.whole = data.subspan(0, obu.consumed);
  return obu;
}

Sanitized sanitize_temporal_unit(std::span<const std::uint8_t> data) {
  if (data.empty()) {
    return data;
  }
  std::vector<Obu> obus;
  bool clean = true;
  for (std::size_t pos = 0; pos < data.size();) {
    auto parsed = parse_obu(data.subspan(pos));
    if (!std::holds_alternative<Obu>(parsed)) {
      return Malformed{};
    }
    const Obu& obu = std::get<Obu>(parsed);
    if (obu.obu_type < 1 || obu.obu_type > 8 || !(obu.whole[0] & 0x02)) {
      clean = false;
    }
    pos += obu.consumed;
    obus.push_back(obu);
  }
  if (clean) {
    return data;
  }
  Bytes out;
  out.reserve(data.size() + 8);
  for (const Obu& obu : obus) {
    if (obu.obu_type == 0 || obu.obu_type >= 9) {
      continue;
    }
    if (obu.whole[0] & 0x02) {
      out.insert(out.end(), obu.whole.begin(), obu.whole.end());
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(obu.whole[0] | 0x02));
    if (obu.whole[0] & 0x04) {
      out.push_back(obu.whole[1]);
    }
    put_leb128(out, obu.payload.size());
    out.insert(out.end(), obu.payload.begin(), obu.payload.end());
  }
  return out;
}

std::optional<SequenceHeader> parse_sequence_header(std::span<const std::uint8_t> payload) {
  BitReader r{payload};
  SequenceHeader h;
  h.seq_profile = r.f(3);
  r.f(1); // still_picture
  const bool reduced = r.flag();
  bool decoder_model_info_present = false;
  std::uint32_t buffer_delay_length = 0;
  if (reduced) {
    h.seq_level_idx_0 = r.f(5);
  } else {
    if (r.flag()) { // timing_info_present_flag
      r.f(32);      // num_units_in_display_tick
      r.f(32);      // time_scale
      if (r.flag()) {
        r.uvlc(); // num_ticks_per_picture_minus_1
      }
      decoder_model_info_present = r.flag();
      if (decoder_model_info_present) {
        buffer_delay_length = r.f(5) + 1;
        r.f(32); // num_units_in_decoding_tick
        r.f(5);  // buffer_removal_time_length_minus_1
        r.f(5);  // frame_presentation_time_length_minus_1
      }
    }
    const bool initial_display_delay_present = r.flag();
    const std::uint32_t operating_points = r.f(5) + 1;
    for (std::uint32_t i = 0; i < operating_points && !r.overrun(); ++i) {
      r.f(12); // operating_point_idc
      const std::uint32_t level = r.f(5);
      std::uint32_t tier = 0;
      if (level > 7) {
        tier = r.f(1);
      }
      if (i == 0) {
        h.seq_level_idx_0 = level;
        h.seq_tier_0 = tier;
      }
      if (decoder_model_info_present && r.flag()) {
        r.f(static_cast<int>(buffer_delay_length)); // decoder_buffer_delay
        r.f(static_cast<int>(buffer_delay_length)); // encoder_buffer_delay
        r.f(1);                                     // low_delay_mode_flag
      }
      if (initial_display_delay_present && r.flag()) {
        r.f(4);
      }
    }
  }
  const int width_bits = static_cast<int>(r.f(4)) + 1;
  const int height_bits = static_cast<int>(r.f(4)) + 1;
  h.max_frame_width = r.f(width_bits) + 1;
  h.max_frame_height = r.f(height_bits) + 1;
  if (!reduced && r.flag()) { // frame_id_numbers_present_flag
    r.f(4);
    r.f(3);
  }
  r.f(1); // use_128x128_superblock
  r.f(1); // enable_filter_intra
  r.f(1); // enable_intra_edge_filter
  if (!reduced) {
    r.f(1); // enable_interintra_compound
    r.f(1); // enable_masked_compound
    r.f(1); // enable_warped_motion
    r.f(1); // enable_dual_filter
    const bool order_hint = r.flag();
    if (order_hint) {
      r.f(1); // enable_jnt_comp
      r.f(1); // enable_ref_frame_mvs
    }
    std::uint32_t force_screen_content_tools = 2;
    if (!r.flag()) { // seq_choose_screen_content_tools
      force_screen_content_tools = r.f(1);
    }
    if (force_screen_content_tools > 0 && !r.flag()) { // seq_choose_integer_mv
      r.f(1);                                          // seq_force_integer_mv
    }
    if (order_hint) {
      r.f(3); // order_hint_bits_minus_1
    }
  }
  r.f(1); // enable_superres
  r.f(1); // enable_cdef
  r.f(1); // enable_restoration

  h.high_bitdepth = r.flag();
  if (h.seq_profile == 2 && h.high_bitdepth) {
    h.twelve_bit = r.flag();
  }
  if (h.seq_profile != 1) {
    h.mono_chrome = r.flag();
  }
  h.color_description_present_flag = r.flag();
  if (h.color_description_present_flag) {
    h.color_primaries = r.f(8);
    h.transfer_characteristics = r.f(8);
    h.matrix_coefficients = r.f(8);
  }
  if (h.mono_chrome) {
    h.color_range = r.flag();
    h.subsampling_x = true;
    h.subsampling_y = true;
  } else if (h.color_primaries == 1 && h.transfer_characteristics == 13 &&
             h.matrix_coefficients == 0) {
    h.color_range = true;
  } else {
    h.color_range = r.flag();
    if (h.seq_profile == 0) {
      h.subsampling_x = true;
      h.subsampling_y = true;
    } else if (h.seq_profile == 1) {
    } else if (h.twelve_bit) {
      h.subsampling_x = r.flag();
      if (h.subsampling_x) {
        h.subsampling_y = r.flag();
      }
    } else {
      h.subsampling_x = true;
    }
    if (h.subsampling_x && h.subsampling_y) {
      h.chroma_sample_position = r.f(2);
    }
  }
  if (!h.mono_chrome) {
    r.f(1); // separate_uv_delta_q
  }
  r.f(1); // film_grain_params_present
  if (r.overrun()) {
    return std::nullopt;
  }
  return h;
}

Bytes build_av1c(const SequenceHeader& h, std::span<const std::uint8_t> sequence_header_obu) {
  Bytes out;
  out.reserve(4 + sequence_header_obu.size());
  out.push_back(0x81);
  out.push_back(
      static_cast<std::uint8_t>(((h.seq_profile & 0x07) << 5) | (h.seq_level_idx_0 & 0x1F)));
  out.push_back(static_cast<std::uint8_t>(((h.seq_tier_0 & 1) << 7) | (h.high_bitdepth << 6) |
                                          (h.twelve_bit << 5) | (h.mono_chrome << 4) |
                                          (h.subsampling_x << 3) | (h.subsampling_y << 2) |
                                          (h.chroma_sample_position & 0x03)));
  out.push_back(0);
  out.insert(out.end(), sequence_header_obu.begin(), sequence_header_obu.end());
  return out;
}

} // namespace kp_decode::av1
