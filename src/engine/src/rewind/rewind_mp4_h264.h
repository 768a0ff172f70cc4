#pragma once
// H.264 bitstream helpers for the recording ring and the MP4 writer: reading an SPS, splitting
// Annex B, picking parameter sets and converting access units to length-prefixed samples.
// Pure functions: no state, no locks, any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rewind_mp4 {

struct sps_info_t {
  std::uint32_t width = 0;   // after cropping
  std::uint32_t height = 0;  // after cropping
  std::uint8_t profile_idc = 0;
  std::uint8_t compatibility = 0;
  std::uint8_t level_idc = 0;
  std::int32_t chroma_format_idc = 1;
  std::uint8_t luma_bit_depth = 8;
  std::uint8_t chroma_bit_depth = 8;
};

// One NAL unit each, header byte included, no start code; either may be empty.
struct parameter_sets_t {
  std::vector<std::uint8_t> sps;
  std::vector<std::uint8_t> pps;
};

// One SPS NAL unit without start code; no value when it cannot be read.
std::optional<sps_info_t> parse_sps(std::span<const std::uint8_t> nal);

// "avc1.PPCCLL" in lower-case hexadecimal, for codec lists.
std::string avc_codec_string(const sps_info_t& info);

// One span per NAL unit of an Annex B byte stream, start codes and trailing zeros removed.
std::vector<std::span<const std::uint8_t>> split_annexb(std::span<const std::uint8_t> data);

// The first SPS and the first PPS of one access unit.
parameter_sets_t parameter_sets(std::span<const std::uint8_t> access_unit);

// Appends every unit but SPS, PPS and delimiters as a u32 length and its bytes; returns the
// number of bytes appended (the sample size; 0 when nothing but parameter sets was there).
std::size_t append_avcc(std::span<const std::uint8_t> access_unit, std::vector<std::uint8_t>& out);
// The same into memory that has room for them; returns the end of what was written.
std::uint8_t* write_avcc(std::span<const std::uint8_t> access_unit, std::uint8_t* out);

}  // namespace rewind_mp4
