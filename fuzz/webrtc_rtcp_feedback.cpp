// A datagram offered to the viewer's RTCP readers as a browser's feedback, for the SSRC in its
// first four bytes and for the SSRC its first packet names. Anything read stays within what the
// wire can say: a loss fraction of n/256, an estimate that is one or "too large", and at most
// 17 NACKed numbers per 4-byte entry.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/byte_order.h"
#include "viewer/webrtc_bitrate_rtcp.h"

namespace {

void check(std::span<const std::uint8_t> bytes, std::uint32_t ssrc) {
  const auto feedback = webrtc_bitrate::parse_rtcp(bytes, ssrc);
  if (feedback.loss && (*feedback.loss < 0 || *feedback.loss >= 1)) {
    __builtin_trap();
  }
  if (feedback.remb_bps && *feedback.remb_bps < -1) {
    __builtin_trap();
  }
  webrtc_bitrate::sample_t sample;
  webrtc_bitrate::add_feedback(sample, feedback);
  if (sample.remb_bps && *sample.remb_bps > static_cast<std::uint64_t>(INT64_MAX)) {
    __builtin_trap();
  }
  if (webrtc_bitrate::parse_nacks(bytes, ssrc).size() > bytes.size() / 4 * 17) {
    __builtin_trap();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes{data, size};
  if (bytes.size() >= 4) {
    check(bytes.subspan(4), byte_order::load_be32(bytes.data()));
  }
  if (bytes.size() >= 12) {
    check(bytes, byte_order::load_be32(bytes.data() + 8));
  }
  return 0;
}
