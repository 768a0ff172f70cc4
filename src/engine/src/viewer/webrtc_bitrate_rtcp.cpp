#include "viewer/webrtc_bitrate_rtcp.h"

#include <algorithm>
#include <cstddef>

#include "core/byte_order.h"

namespace webrtc_bitrate {

namespace {

constexpr std::uint8_t type_fir_2032 = 192;
constexpr std::uint8_t type_sr = 200;
constexpr std::uint8_t type_rr = 201;
constexpr std::uint8_t type_rtpfb = 205;
constexpr std::uint8_t type_psfb = 206;

constexpr std::uint8_t fmt_generic_nack = 1;
constexpr std::uint8_t fmt_pli = 1;
constexpr std::uint8_t fmt_fir = 4;
constexpr std::uint8_t fmt_app = 15;

constexpr std::size_t header_size = 4;
constexpr std::size_t report_block_size = 24;
constexpr std::size_t sr_blocks_at = 28;
constexpr std::size_t rr_blocks_at = 8;
constexpr std::size_t remb_min_size = 20;
// 2^46 and up times an 18-bit mantissa no longer fits a signed 64-bit estimate.
constexpr std::uint8_t remb_max_exponent_byte = 183;

// Calls each(packet) for every packet of the compound that passes the framing checks, in order;
// the first that fails ends the walk.
template <class F> void each_packet(std::span<const std::uint8_t> bytes, F&& each) {
  std::size_t off = 0;
  while (bytes.size() - off >= header_size) {
    if ((bytes[off] >> 6) != 2) {
      return;
    }
    const std::size_t length = (std::size_t{byte_order::load_be16(bytes.data() + off + 2)} + 1) * 4;
    if (length > bytes.size() - off) {
      return;
    }
    each(bytes.subspan(off, length));
    off += length;
  }
}

void read_report_blocks(std::span<const std::uint8_t> packet, std::size_t first, std::uint32_t ssrc,
                        rtcp_feedback_t& out) {
  const std::size_t count = packet[0] & 0x1f;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = first + i * report_block_size;
    if (at + report_block_size > packet.size()) {
      return;
    }
    const std::uint8_t* block = packet.data() + at;
    if (byte_order::load_be32(block) != ssrc) {
      continue;
    }
    const double loss = block[4] / 256.0;
    out.loss = std::max(out.loss.value_or(loss), loss);
    out.jitter = byte_order::load_be32(block + 12);
  }
}

void read_remb(std::span<const std::uint8_t> packet, rtcp_feedback_t& out) {
  if (packet.size() < remb_min_size || packet[12] != 'R' || packet[13] != 'E' ||
      packet[14] != 'M' || packet[15] != 'B') {
    return;
  }
  const std::uint8_t exponent_byte = packet[17];
  if (exponent_byte > remb_max_exponent_byte) {
    out.remb_bps = -1;
    return;
  }
  const std::int64_t mantissa =
      (std::int64_t{exponent_byte & 0x03} << 16) | (std::int64_t{packet[18]} << 8) | packet[19];
  out.remb_bps = mantissa << (exponent_byte >> 2);
}

} // namespace

rtcp_feedback_t parse_rtcp(std::span<const std::uint8_t> bytes, std::uint32_t ssrc) {
  rtcp_feedback_t out;
  each_packet(bytes, [&](std::span<const std::uint8_t> packet) {
    const std::uint8_t fmt = packet[0] & 0x1f;
    switch (packet[1]) {
    case type_sr:
      read_report_blocks(packet, sr_blocks_at, ssrc, out);
      break;
    case type_rr:
      read_report_blocks(packet, rr_blocks_at, ssrc, out);
      break;
    case type_psfb:
      if (fmt == fmt_pli || fmt == fmt_fir) {
        out.keyframe_request = true;
      } else if (fmt == fmt_app) {
        read_remb(packet, out);
      }
      break;
    case type_fir_2032:
      out.keyframe_request = true;
      break;
    default:
      break;
    }
  });
  return out;
}

std::vector<std::uint16_t> parse_nacks(std::span<const std::uint8_t> bytes, std::uint32_t ssrc) {
  std::vector<std::uint16_t> ids;
  each_packet(bytes, [&](std::span<const std::uint8_t> packet) {
    if (packet[1] != type_rtpfb || (packet[0] & 0x1f) != fmt_generic_nack || packet.size() < 12 ||
        byte_order::load_be32(packet.data() + 8) != ssrc) {
      return;
    }
    for (std::size_t at = 12; at + 4 <= packet.size(); at += 4) {
      const std::uint16_t id = byte_order::load_be16(packet.data() + at);
      const std::uint16_t mask = byte_order::load_be16(packet.data() + at + 2);
      ids.push_back(id);
      for (int bit = 0; bit < 16; ++bit) {
        if (mask & (1u << bit)) {
          ids.push_back(static_cast<std::uint16_t>(id + bit + 1));
        }
      }
    }
  });
  return ids;
}

void add_feedback(sample_t& sample, const rtcp_feedback_t& feedback) {
  if (feedback.loss) {
    sample.loss = sample.loss_reported ? std::max(sample.loss, *feedback.loss) : *feedback.loss;
    sample.loss_reported = true;
  }
  if (feedback.remb_bps && *feedback.remb_bps >= 0) {
    sample.remb_bps = static_cast<std::uint64_t>(*feedback.remb_bps);
  }
}

} // namespace webrtc_bitrate
