// Codec strings a browser decoder is configured with, read from the encoder's own parameter
// sets: HEVC from the VPS or SPS profile_tier_level, AV1 from the sequence header OBU.
#include <cstdio>
#include <string>

#include "net/webrtc_transport_media.h"

namespace webrtc_transport {

std::optional<std::uint32_t> bit_reader_t::bits(int n) {
  if (n <= 0) {
    return 0;
  }
  if (n > 32 || position + static_cast<std::size_t>(n) > bytes.size() * 8) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (int i = 0; i < n; ++i, ++position) {
    const auto byte = static_cast<std::uint8_t>(bytes[position / 8]);
    value = (value << 1) | ((byte >> (7 - position % 8)) & 1U);
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> bit_reader_t::uvlc() {
  int zeros = 0;
  while (true) {
    const auto done = bits(1);
    if (!done) {
      return std::nullopt;
    }
    if (*done) {
      break;
    }
    if (++zeros >= 32) {
      return std::nullopt;
    }
  }
  const auto rest = bits(zeros);
  if (!rest) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*rest + ((std::uint64_t{1} << zeros) - 1));
}

namespace {

// The first bytes of a NAL unit's payload with emulation-prevention bytes removed.
std::string unescaped_prefix(std::string_view payload, std::size_t wanted) {
  std::string out;
  int zeros = 0;
  for (const char c : payload) {
    if (out.size() >= wanted) {
      break;
    }
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte == 3 && zeros >= 2) {
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    out += c;
  }
  return out;
}

std::string hevc_from_ptl(std::string_view ptl) {
  const auto u8 = [&](std::size_t i) { return static_cast<std::uint8_t>(ptl[i]); };
  static constexpr const char* spaces[] = {"", "A", "B", "C"};
  const unsigned space = u8(0) >> 6;
  const bool high_tier = (u8(0) & 0x20) != 0;
  const unsigned profile = u8(0) & 0x1F;
  std::uint32_t flags = 0;
  for (std::size_t i = 1; i <= 4; ++i) {
    flags = (flags << 8) | u8(i);
  }
  // Flag [0] is the first bit written: reversed, it becomes the least significant.
  std::uint32_t reversed = 0;
  for (int i = 0; i < 32; ++i) {
    reversed = (reversed << 1) | ((flags >> i) & 1U);
  }
  char text[64];
  std::snprintf(text, sizeof text, "hev1.%s%u.%x.%c%u", spaces[space], profile, reversed,
                high_tier ? 'H' : 'L', static_cast<unsigned>(u8(11)));
  std::string out = text;
  std::size_t last = 0;
  for (std::size_t i = 5; i <= 10; ++i) {
    if (u8(i) != 0) {
      last = i;
    }
  }
  for (std::size_t i = 5; last != 0 && i <= last; ++i) {
    std::snprintf(text, sizeof text, ".%X", static_cast<unsigned>(u8(i)));
    out += text;
  }
  return out;
}

} // namespace

std::string hevc_codec_string(std::string_view access_unit) {
  constexpr unsigned vps_type = 32;
  constexpr unsigned sps_type = 33;
  for (const auto nal : split_nal_units(access_unit)) {
    if (nal.size() < 2) {
      continue;
    }
    const unsigned type = (static_cast<std::uint8_t>(nal[0]) >> 1) & 0x3F;
    if (type != vps_type && type != sps_type) {
      continue;
    }
    // profile_tier_level follows the VPS's first four bytes, or the SPS's first byte.
    const std::size_t offset = type == vps_type ? 4 : 1;
    const auto payload = unescaped_prefix(nal.substr(2), offset + 12);
    if (payload.size() < offset + 12) {
      continue;
    }
    return hevc_from_ptl(std::string_view{payload}.substr(offset, 12));
  }
  return {};
}

namespace {

struct sequence_header_t {
  std::uint32_t profile = 0;
  std::uint32_t level = 0;
  std::uint32_t tier = 0;
  int bit_depth = 8;
};

// Reads the sequence header OBU up to color_config's bit depth flags. Every field is read
// so that the bit position stays right; most values are not needed.
std::optional<sequence_header_t> read_sequence_header(std::string_view obu) {
  bit_reader_t r{obu};
  bool ok = true;
  const auto f = [&](int n) -> std::uint32_t {
    const auto v = r.bits(n);
    ok = ok && v.has_value();
    return v.value_or(0);
  };
  sequence_header_t seq;
  seq.profile = f(3);
  f(1); // still_picture
  const bool reduced = f(1) != 0;
  if (reduced) {
    seq.level = f(5);
  } else {
    bool decoder_model_info = false;
    std::uint32_t buffer_delay_length = 0;
    if (f(1)) {   // timing_info_present_flag
      f(32);      // num_units_in_display_tick
      f(32);      // time_scale
      if (f(1)) { // equal_picture_interval
        ok = ok && r.uvlc().has_value();
      }
      decoder_model_info = f(1) != 0;
      if (decoder_model_info) {
        buffer_delay_length = f(5) + 1;
        f(32); // num_units_in_decoding_tick
        f(5);  // buffer_removal_time_length_minus_1
        f(5);  // frame_presentation_time_length_minus_1
      }
    }
    const bool initial_display_delay = f(1) != 0;
    const std::uint32_t points = f(5) + 1;
    for (std::uint32_t i = 0; i < points && ok; ++i) {
      f(12); // operating_point_idc
      const std::uint32_t level = f(5);
      const std::uint32_t tier = level > 7 ? f(1) : 0;
      if (i == 0) {
        seq.level = level;
        seq.tier = tier;
      }
      if (decoder_model_info && f(1)) {
        f(static_cast<int>(buffer_delay_length)); // decoder_buffer_delay
        f(static_cast<int>(buffer_delay_length)); // encoder_buffer_delay
        f(1);                                     // low_delay_mode_flag
      }
      if (initial_display_delay && f(1)) {
        f(4); // initial_display_delay_minus_1
      }
    }
  }
  const int width_bits = static_cast<int>(f(4)) + 1;
  const int height_bits = static_cast<int>(f(4)) + 1;
  f(width_bits);
  f(height_bits);
  if (!reduced && f(1)) { // frame_id_numbers_present_flag
    f(4);
    f(3);
  }
  f(1); // use_128x128_superblock
  f(1); // enable_filter_intra
  f(1); // enable_intra_edge_filter
  if (!reduced) {
    f(1); // enable_interintra_compound
    f(1); // enable_masked_compound
    f(1); // enable_warped_motion
    f(1); // enable_dual_filter
    const bool order_hint = f(1) != 0;
    if (order_hint) {
      f(1); // enable_jnt_comp
      f(1); // enable_ref_frame_mvs
    }
    std::uint32_t screen_content = 2;
    if (!f(1)) { // seq_choose_screen_content_tools
      screen_content = f(1);
    }
    if (screen_content > 0 && !f(1)) { // seq_choose_integer_mv
      f(1);                            // seq_force_integer_mv
    }
    if (order_hint) {
      f(3); // order_hint_bits_minus_1
    }
  }
  f(1); // enable_superres
  f(1); // enable_cdef
  f(1); // enable_restoration
  const bool high_bitdepth = f(1) != 0;
  const bool twelve_bit = seq.profile == 2 && high_bitdepth && f(1) != 0;
  if (!ok) {
    return std::nullopt;
  }
  seq.bit_depth = twelve_bit ? 12 : high_bitdepth ? 10 : 8;
  return seq;
}

} // namespace

std::string av1_codec_string(std::string_view temporal_unit) {
  constexpr unsigned sequence_header_type = 1;
  std::size_t pos = 0;
  while (pos < temporal_unit.size()) {
    const auto header = static_cast<std::uint8_t>(temporal_unit[pos++]);
    const unsigned type = (header >> 3) & 0x0F;
    if (header & 0x04) { // extension byte
      if (pos >= temporal_unit.size()) {
        return {};
      }
      ++pos;
    }
    std::uint64_t size = temporal_unit.size() - pos;
    if (header & 0x02) {
      size = 0;
      bool ended = false;
      for (int i = 0; i < 8 && pos < temporal_unit.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(temporal_unit[pos++]);
        size |= std::uint64_t{byte & 0x7FU} << (7 * i);
        if (!(byte & 0x80)) {
          ended = true;
          break;
        }
      }
      if (!ended) {
        return {};
      }
    }
    if (size > temporal_unit.size() - pos) {
      return {};
    }
    const auto body = temporal_unit.substr(pos, static_cast<std::size_t>(size));
    if (type == sequence_header_type) {
      const auto seq = read_sequence_header(body);
      if (!seq) {
        return {};
      }
      char text[32];
      std::snprintf(text, sizeof text, "av01.%u.%02u%c.%02d", seq->profile, seq->level,
                    seq->tier ? 'H' : 'M', seq->bit_depth);
      return text;
    }
    pos += static_cast<std::size_t>(size);
  }
  return {};
}

} // namespace webrtc_transport
