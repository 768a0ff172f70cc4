#include "rewind/rewind_mp4_h264.h"

#include "cbs/bitstream.h"
#include "cbs/nal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace rewind_mp4 {
namespace {

constexpr std::uint8_t nal_sps = 7;
constexpr std::uint8_t nal_pps = 8;
constexpr std::uint8_t nal_delimiter = 9;

std::uint8_t nal_type(std::span<const std::uint8_t> unit) {
  return unit.empty() ? 0 : static_cast<std::uint8_t>(unit[0] & 0x1F);
}

// The engine's bit reader, each read answering "no value" once the bits ran out or a code
// was too long, so the syntax below stops at the first bad read.
class bits_t {
public:
  explicit bits_t(std::span<const std::uint8_t> rbsp) : reader_(rbsp) {}

  std::optional<std::uint32_t> bit() { return checked(reader_.u(1)); }
  std::optional<std::uint32_t> bits(unsigned count) {
    return checked(reader_.u(static_cast<int>(count)));
  }
  std::optional<std::uint32_t> ue() { return checked(reader_.ue()); }
  std::optional<std::int32_t> se() {
    const auto value = reader_.se();
    return reader_.ok() ? std::optional<std::int32_t>{value} : std::nullopt;
  }

private:
  std::optional<std::uint32_t> checked(std::uint32_t value) const {
    return reader_.ok() ? std::optional<std::uint32_t>{value} : std::nullopt;
  }

  cbs::bit_reader_t reader_;
};

bool profile_has_chroma(std::uint8_t profile) {
  switch (profile) {
    case 44: case 83: case 86: case 100: case 110: case 118: case 122:
    case 128: case 134: case 135: case 138: case 139: case 244:
      return true;
    default:
      return false;
  }
}

bool skip_scaling_list(bits_t& bits, int entries) {
  int last = 8;
  int next = 8;
  for (int i = 0; i < entries; ++i) {
    if (next != 0) {
      const auto delta = bits.se();
      if (!delta) {
        return false;
      }
      next = static_cast<int>(((static_cast<std::int64_t>(last) + *delta) % 256 + 256) % 256);
    }
    if (next != 0) {
      last = next;
    }
  }
  return true;
}

// Fills the chroma and bit-depth fields; false on a read past the end or a value out of range.
bool read_chroma(bits_t& bits, sps_info_t& info) {
  const auto chroma = bits.ue();
  if (!chroma || *chroma > 3) {
    return false;
  }
  info.chroma_format_idc = static_cast<std::int32_t>(*chroma);
  if (*chroma == 3 && !bits.bit()) {
    return false;
  }
  const auto luma_minus8 = bits.ue();
  if (!luma_minus8 || *luma_minus8 > 6) {
    return false;
  }
  const auto chroma_minus8 = bits.ue();
  if (!chroma_minus8 || *chroma_minus8 > 6) {
    return false;
  }
  info.luma_bit_depth = static_cast<std::uint8_t>(8 + *luma_minus8);
  info.chroma_bit_depth = static_cast<std::uint8_t>(8 + *chroma_minus8);
  if (!bits.bit()) {  // qpprime_y_zero_transform_bypass_flag
    return false;
  }
  const auto matrix = bits.bit();
  if (!matrix) {
    return false;
  }
  if (*matrix == 1) {
    const int lists = *chroma == 3 ? 12 : 8;
    for (int i = 0; i < lists; ++i) {
      const auto present = bits.bit();
      if (!present) {
        return false;
      }
      if (*present == 1 && !skip_scaling_list(bits, i < 6 ? 16 : 64)) {
        return false;
      }
    }
  }
  return true;
}

bool read_pic_order(bits_t& bits) {
  if (!bits.ue()) {  // log2_max_frame_num_minus4
    return false;
  }
  const auto type = bits.ue();
  if (!type) {
    return false;
  }
  if (*type == 0) {
    return bits.ue().has_value();
  }
  if (*type == 1) {
    if (!bits.bit() || !bits.se() || !bits.se()) {
      return false;
    }
    const auto cycle = bits.ue();
    if (!cycle || *cycle > 255) {
      return false;
    }
    for (std::uint32_t i = 0; i < *cycle; ++i) {
      if (!bits.se()) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

std::optional<sps_info_t> parse_sps(std::span<const std::uint8_t> nal) {
  if (nal.size() < 4 || nal_type(nal) != nal_sps) {
    return std::nullopt;
  }
  sps_info_t info;
  info.profile_idc = nal[1];
  info.compatibility = nal[2];
  info.level_idc = nal[3];
  const auto rbsp = cbs::unescape(nal.subspan(4));
  bits_t bits(rbsp);
  if (!bits.ue()) {  // seq_parameter_set_id
    return std::nullopt;
  }
  if (profile_has_chroma(info.profile_idc) && !read_chroma(bits, info)) {
    return std::nullopt;
  }
  if (!read_pic_order(bits)) {
    return std::nullopt;
  }
  const auto ref_frames = bits.ue();
  const auto gaps = bits.bit();
  const auto width_mbs = bits.ue();
  const auto height_units = bits.ue();
  const auto frame_mbs_only = bits.bit();
  if (!ref_frames || !gaps || !width_mbs || !height_units || !frame_mbs_only) {
    return std::nullopt;
  }
  if (*frame_mbs_only == 0 && !bits.bit()) {  // mb_adaptive_frame_field_flag
    return std::nullopt;
  }
  if (!bits.bit()) {  // direct_8x8_inference_flag
    return std::nullopt;
  }
  const auto cropping = bits.bit();
  if (!cropping) {
    return std::nullopt;
  }
  std::int64_t crop[4] = {0, 0, 0, 0};
  if (*cropping == 1) {
    for (auto& c : crop) {
      const auto value = bits.ue();
      if (!value) {
        return std::nullopt;
      }
      c = *value;
    }
  }
  const std::int64_t field_factor = 2 - static_cast<std::int64_t>(*frame_mbs_only);
  const std::int64_t unit_x =
      (info.chroma_format_idc == 1 || info.chroma_format_idc == 2) ? 2 : 1;
  const std::int64_t unit_y = field_factor * (info.chroma_format_idc == 1 ? 2 : 1);
  const std::int64_t width =
      (static_cast<std::int64_t>(*width_mbs) + 1) * 16 - (crop[0] + crop[1]) * unit_x;
  const std::int64_t height = (static_cast<std::int64_t>(*height_units) + 1) * 16 * field_factor -
                              (crop[2] + crop[3]) * unit_y;
  if (width <= 0 || height <= 0 || width > UINT32_MAX || height > UINT32_MAX) {
    return std::nullopt;
  }
  info.width = static_cast<std::uint32_t>(width);
  info.height = static_cast<std::uint32_t>(height);
  return info;
}

std::string avc_codec_string(const sps_info_t& info) {
  char text[16];
  std::snprintf(text, sizeof(text), "avc1.%02x%02x%02x", info.profile_idc, info.compatibility,
                info.level_idc);
  return text;
}

std::vector<std::span<const std::uint8_t>> split_annexb(std::span<const std::uint8_t> data) {
  std::vector<std::span<const std::uint8_t>> units;
  if (data.size() < 3) {
    return units;
  }
  std::size_t unit_start = 0;
  bool in_unit = false;
  auto close_unit = [&](std::size_t end) {
    while (end > unit_start && data[end - 1] == 0) {
      --end;
    }
    if (end > unit_start) {
      units.push_back(data.subspan(unit_start, end - unit_start));
    }
  };
  // A start code ends in the only 0x01 byte of its three, so the scan jumps from one 0x01 to the
  // next (memchr is far faster than a byte loop over megabytes of pictures) and looks back.
  const std::uint8_t* bytes = data.data();
  std::size_t from = 2;
  while (from < data.size()) {
    const auto* one = static_cast<const std::uint8_t*>(std::memchr(bytes + from, 1, data.size() - from));
    if (one == nullptr) {
      break;
    }
    const std::size_t at = static_cast<std::size_t>(one - bytes);
    if (bytes[at - 1] != 0 || bytes[at - 2] != 0) {
      from = at + 1;
      continue;
    }
    const std::size_t i = at - 2;
    const std::size_t code_start = (i > 0 && bytes[i - 1] == 0) ? i - 1 : i;
    if (in_unit) {
      close_unit(code_start < unit_start ? unit_start : code_start);
    }
    if (data.size() - (i + 3) <= 2) {
      return units;
    }
    unit_start = i + 3;
    in_unit = true;
    from = unit_start + 2;
  }
  if (in_unit) {
    close_unit(data.size());
  }
  return units;
}

parameter_sets_t parameter_sets(std::span<const std::uint8_t> access_unit) {
  parameter_sets_t sets;
  for (const auto unit : split_annexb(access_unit)) {
    const auto type = nal_type(unit);
    if (type == nal_sps && sets.sps.empty()) {
      sets.sps.assign(unit.begin(), unit.end());
    } else if (type == nal_pps && sets.pps.empty()) {
      sets.pps.assign(unit.begin(), unit.end());
    }
  }
  return sets;
}

std::size_t append_avcc(std::span<const std::uint8_t> access_unit, std::vector<std::uint8_t>& out) {
  const std::size_t before = out.size();
  for (const auto unit : split_annexb(access_unit)) {
    const auto type = nal_type(unit);
    if (type == nal_sps || type == nal_pps || type == nal_delimiter) {
      continue;
    }
    const auto size = static_cast<std::uint32_t>(unit.size());
    out.push_back(static_cast<std::uint8_t>(size >> 24));
    out.push_back(static_cast<std::uint8_t>(size >> 16));
    out.push_back(static_cast<std::uint8_t>(size >> 8));
    out.push_back(static_cast<std::uint8_t>(size));
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out.size() - before;
}

std::uint8_t* write_avcc(std::span<const std::uint8_t> access_unit, std::uint8_t* out) {
  for (const auto unit : split_annexb(access_unit)) {
    const auto type = nal_type(unit);
    if (type == nal_sps || type == nal_pps || type == nal_delimiter) {
      continue;
    }
    const auto size = static_cast<std::uint32_t>(unit.size());
    *out++ = static_cast<std::uint8_t>(size >> 24);
    *out++ = static_cast<std::uint8_t>(size >> 16);
    *out++ = static_cast<std::uint8_t>(size >> 8);
    *out++ = static_cast<std::uint8_t>(size);
    out = std::copy(unit.begin(), unit.end(), out);
  }
  return out;
}

}  // namespace rewind_mp4
