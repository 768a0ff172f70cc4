// The rewind H.264 helpers over any bytes: an SPS that reads gives a picture and depths in
// range; Annex B units lie inside the input, are never empty and never end in a zero byte;
// the length-prefixed form is exactly the kept units with their lengths.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rewind/rewind_mp4_h264.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) {
    return 0;
  }
  const std::span<const std::uint8_t> input{data, size};
  if (const auto info = rewind_mp4::parse_sps(input)) {
    if (info->width == 0 || info->height == 0 || info->chroma_format_idc < 0 ||
        info->chroma_format_idc > 3 || info->luma_bit_depth < 8 || info->luma_bit_depth > 14 ||
        info->chroma_bit_depth < 8 || info->chroma_bit_depth > 14 ||
        rewind_mp4::avc_codec_string(*info).size() != 11) {
      __builtin_trap();
    }
  }
  std::size_t kept = 0;
  for (const auto unit : rewind_mp4::split_annexb(input)) {
    if (unit.empty() || unit.data() < data || unit.data() + unit.size() > data + size ||
        unit.back() == 0) {
      __builtin_trap();
    }
    const auto type = unit[0] & 0x1F;
    if (type != 7 && type != 8 && type != 9) {
      kept += 4 + unit.size();
    }
  }
  std::vector<std::uint8_t> out;
  if (rewind_mp4::append_avcc(input, out) != kept || out.size() != kept) {
    __builtin_trap();
  }
  const auto sets = rewind_mp4::parameter_sets(input);
  if ((!sets.sps.empty() && (sets.sps[0] & 0x1F) != 7) ||
      (!sets.pps.empty() && (sets.pps[0] & 0x1F) != 8)) {
    __builtin_trap();
  }
  return 0;
}
