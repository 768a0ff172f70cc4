#pragma once
// Readers of the RTCP feedback a browser sends (RFC 3550 compounds, RFC 4585 feedback, REMB):
// pure, over the bytes of one datagram; anything malformed ends the reading quietly with what
// was read before it.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "viewer/webrtc_bitrate.h"

namespace webrtc_bitrate {

// What one compound says about the stream with our SSRC.
struct rtcp_feedback_t {
  std::optional<double> loss;          // the largest fraction lost of its report blocks
  std::optional<std::uint32_t> jitter; // RTP timestamp units
  // The receiver's estimate in bit/s; -1 when its exponent is too large to hold.
  std::optional<std::int64_t> remb_bps;
  bool keyframe_request = false; // picture loss or full intra request
};

rtcp_feedback_t parse_rtcp(std::span<const std::uint8_t> bytes, std::uint32_t ssrc);

// The sequence numbers of the generic NACKs for `ssrc`, each entry's packet id followed by the
// ids its bitmask names, in order; duplicates stay.
std::vector<std::uint16_t> parse_nacks(std::span<const std::uint8_t> bytes, std::uint32_t ssrc);

// Adds one compound's feedback to the sample being gathered: the largest loss, and the estimate
// only when it is one (a "too large" REMB is no estimate, never 2^64 - 1).
void add_feedback(sample_t& sample, const rtcp_feedback_t& feedback);

} // namespace webrtc_bitrate
