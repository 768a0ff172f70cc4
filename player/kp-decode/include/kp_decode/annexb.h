#pragma once
// Annex B byte streams into what the platform decoder takes: picture NAL units behind
// 4-byte big-endian lengths, with the parameter sets kept apart for the format description.

#include <cstdint>
#include <span>
#include <vector>

#include "kp_types/media.h"

namespace kp_decode::annexb {

using Bytes = std::vector<std::uint8_t>;

// Whole NAL units without start code, first-seen order, no duplicates.
struct ParameterSets {
  std::vector<Bytes> vps; // HEVC only
  std::vector<Bytes> sps;
  std::vector<Bytes> pps;

  friend bool operator==(const ParameterSets&, const ParameterSets&) = default;
};

struct PreparedUnit {
  Bytes data; // length-prefixed picture NAL units
  ParameterSets sets;
};

// The NAL units of an Annex B buffer, each without its start code and trailing zero bytes.
std::vector<std::span<const std::uint8_t>> nal_units(std::span<const std::uint8_t> data);

void push_unique(std::vector<Bytes>& list, std::span<const std::uint8_t> unit);

// H.264 and HEVC only. H.264 SPS units pass through the SPS rewrite when rewrite_sps is on.
PreparedUnit prepare(kp_types::media::VideoCodec codec, std::span<const std::uint8_t> data,
                     bool rewrite_sps);

} // namespace kp_decode::annexb
