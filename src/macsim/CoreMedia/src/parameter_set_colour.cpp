#include "parameter_set_colour.h"

#include <algorithm>
#include <vector>

namespace macsim::cm {
namespace {

class reader_t {
public:
  reader_t(const std::uint8_t* nal, std::size_t size) {
    int zeros = 0;
    for (std::size_t i = 0; i < size; ++i) {
      if (zeros >= 2 && nal[i] == 0x03) {
        zeros = 0;
        continue;
      }
      rbsp_.push_back(nal[i]);
      zeros = nal[i] == 0 ? zeros + 1 : 0;
    }
  }
  std::uint32_t u(int bits) {
    std::uint32_t v = 0;
    for (int i = 0; i < bits; ++i) {
      std::uint32_t bit = 0;
      if (pos_ / 8 < rbsp_.size()) {
        bit = (rbsp_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
      } else {
        bad_ = true;
      }
      ++pos_;
      v = (v << 1) | bit;
    }
    return v;
  }
  std::uint32_t ue() {
    int zeros = 0;
    while (u(1) == 0) {
      if (bad_ || ++zeros > 31) {
        bad_ = true;
        return 0;
      }
    }
    return (zeros == 0) ? 0 : static_cast<std::uint32_t>((1ull << zeros) - 1 + u(zeros));
  }
  std::int32_t se() {
    const std::uint32_t k = ue();
    return (k & 1u) ? static_cast<std::int32_t>((k >> 1) + 1) : -static_cast<std::int32_t>(k >> 1);
  }
  void skip(int bits) {
    pos_ += static_cast<std::size_t>(bits);
    if (pos_ > rbsp_.size() * 8) {
      bad_ = true;
    }
  }
  bool bad() const { return bad_; }

private:
  std::vector<std::uint8_t> rbsp_;
  std::size_t pos_ = 0;
  bool bad_ = false;
};

std::optional<sps_colour_t> read_vui_signal(reader_t& r) {
  if (r.u(1)) { // aspect_ratio_info_present_flag
    if (r.u(8) == 255) {
      r.skip(32);
    }
  }
  if (r.u(1)) { // overscan_info_present_flag
    r.skip(1);
  }
  if (!r.u(1) || r.bad()) { // video_signal_type_present_flag
    return std::nullopt;
  }
  sps_colour_t colour;
  r.skip(3);
  colour.full_range = r.u(1) != 0;
  colour.described = r.u(1) != 0;
  if (colour.described) {
    colour.primaries = static_cast<int>(r.u(8));
    colour.transfer = static_cast<int>(r.u(8));
    colour.matrix = static_cast<int>(r.u(8));
  }
  if (r.bad()) {
    return std::nullopt;
  }
  return colour;
}

} // namespace

std::optional<sps_colour_t> h264_sps_colour(const std::uint8_t* nal, std::size_t size) {
  reader_t r{nal, size};
  if ((r.u(8) & 0x1F) != 7) {
    return std::nullopt;
  }
  const std::uint32_t profile = r.u(8);
  r.skip(16); // constraint flags, level_idc
  r.ue();
  static constexpr std::uint32_t chroma_profiles[] = {44,  83,  86,  100, 110, 118,
                                                      122, 128, 134, 138, 139, 244};
  if (std::find(std::begin(chroma_profiles), std::end(chroma_profiles), profile) !=
      std::end(chroma_profiles)) {
    const std::uint32_t chroma_format = r.ue();
    if (chroma_format == 3) {
      r.skip(1);
    }
    r.ue();
    r.ue();
    r.skip(1);
    if (r.u(1)) { // seq_scaling_matrix_present_flag
      const int lists = chroma_format != 3 ? 8 : 12;
      for (int i = 0; i < lists && !r.bad(); ++i) {
        if (r.u(1)) {
          const int size_of_list = i < 6 ? 16 : 64;
          std::int64_t last = 8;
          std::int64_t next = 8;
          for (int j = 0; j < size_of_list && !r.bad(); ++j) {
            if (next != 0) {
              next = ((last + r.se()) % 256 + 256) % 256;
            }
            last = next == 0 ? last : next;
          }
        }
      }
    }
  }
  r.ue(); // log2_max_frame_num_minus4
  const std::uint32_t poc_type = r.ue();
  if (poc_type == 0) {
    r.ue();
  } else if (poc_type == 1) {
    r.skip(1);
    r.se();
    r.se();
    const std::uint32_t cycle = r.ue();
    for (std::uint32_t i = 0; i < cycle && !r.bad(); ++i) {
      r.se();
    }
  }
  r.ue();
  r.skip(1);
  r.ue();
  r.ue();
  if (!r.u(1)) { // frame_mbs_only_flag
    r.skip(1);
  }
  r.skip(1);
  if (r.u(1)) { // frame_cropping_flag
    r.ue();
    r.ue();
    r.ue();
    r.ue();
  }
  if (!r.u(1) || r.bad()) { // vui_parameters_present_flag
    return std::nullopt;
  }
  return read_vui_signal(r);
}

std::optional<sps_colour_t> hevc_sps_colour(const std::uint8_t* nal, std::size_t size) {
  reader_t r{nal, size};
  if (((r.u(16) >> 9) & 0x3F) != 33) {
    return std::nullopt;
  }
  r.skip(4);
  const std::uint32_t max_sub_layers_minus1 = r.u(3);
  r.skip(1);
  r.skip(96); // general profile, tier and level
  std::uint32_t profile_present[8] = {};
  std::uint32_t level_present[8] = {};
  for (std::uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    profile_present[i] = r.u(1);
    level_present[i] = r.u(1);
  }
  if (max_sub_layers_minus1 > 0) {
    for (std::uint32_t i = max_sub_layers_minus1; i < 8; ++i) {
      r.skip(2);
    }
  }
  for (std::uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    if (profile_present[i]) {
      r.skip(88);
    }
    if (level_present[i]) {
      r.skip(8);
    }
  }
  r.ue(); // sps_seq_parameter_set_id
  if (r.ue() == 3) {
    r.skip(1);
  }
  r.ue();
  r.ue();
  if (r.u(1)) { // conformance_window_flag
    r.ue();
    r.ue();
    r.ue();
    r.ue();
  }
  r.ue();
  r.ue();
  const std::uint32_t poc_lsb_bits = r.ue() + 4;
  if (poc_lsb_bits > 16) {
    return std::nullopt;
  }
  const bool ordering_all = r.u(1) != 0;
  for (std::uint32_t i = ordering_all ? 0 : max_sub_layers_minus1; i <= max_sub_layers_minus1;
       ++i) {
    r.ue();
    r.ue();
    r.ue();
  }
  for (int i = 0; i < 6; ++i) {
    r.ue();
  }
  if (r.u(1) && r.u(1)) { // scaling_list_enabled_flag, sps_scaling_list_data_present_flag
    for (int size_id = 0; size_id < 4 && !r.bad(); ++size_id) {
      for (int matrix = 0; matrix < 6; matrix += (size_id == 3) ? 3 : 1) {
        if (!r.u(1)) {
          r.ue();
          continue;
        }
        const int coefs = std::min(64, 1 << (4 + (size_id << 1)));
        if (size_id > 1) {
          r.se();
        }
        for (int i = 0; i < coefs && !r.bad(); ++i) {
          r.se();
        }
      }
    }
  }
  r.skip(2);    // amp_enabled_flag, sample_adaptive_offset_enabled_flag
  if (r.u(1)) { // pcm_enabled_flag
    r.skip(8);
    r.ue();
    r.ue();
    r.skip(1);
  }
  const std::uint32_t sets = r.ue();
  if (sets > 64) {
    return std::nullopt;
  }
  std::vector<std::uint32_t> delta_pocs(sets, 0);
  for (std::uint32_t i = 0; i < sets && !r.bad(); ++i) {
    if (i != 0 && r.u(1)) { // inter_ref_pic_set_prediction_flag
      r.skip(1);
      r.ue();
      std::uint32_t count = 0;
      for (std::uint32_t j = 0; j <= delta_pocs[i - 1] && !r.bad(); ++j) {
        const bool used = r.u(1) != 0;
        if (used || r.u(1)) {
          ++count;
        }
      }
      delta_pocs[i] = count;
    } else {
      const std::uint32_t negative = r.ue();
      const std::uint32_t positive = r.ue();
      if (negative > 16 || positive > 16) {
        return std::nullopt;
      }
      for (std::uint32_t j = 0; j < negative + positive; ++j) {
        r.ue();
        r.skip(1);
      }
      delta_pocs[i] = negative + positive;
    }
  }
  if (r.u(1)) { // long_term_ref_pics_present_flag
    const std::uint32_t count = r.ue();
    if (count > 32) {
      return std::nullopt;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      r.skip(static_cast<int>(poc_lsb_bits) + 1);
    }
  }
  r.skip(2);                // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
  if (!r.u(1) || r.bad()) { // vui_parameters_present_flag
    return std::nullopt;
  }
  return read_vui_signal(r);
}

} // namespace macsim::cm
