#include "audio/mic_messages.h"

#include <algorithm>
#include <cmath>

#include "core/byte_order.h"

namespace mic_input {

namespace {

namespace bo = byte_order;

constexpr std::size_t MAX_AUDIO_MESSAGE = AUDIO_HEADER_SIZE + MAX_OPUS_PACKET;

} // namespace

std::vector<std::uint8_t> encode_audio_message(std::uint16_t seq, std::uint64_t capture_us,
                                               bytes_view_t payload) {
  std::vector<std::uint8_t> out;
  out.reserve(AUDIO_HEADER_SIZE + payload.size());
  out.resize(AUDIO_HEADER_SIZE);
  out[0] = 1;
  bo::store_le16(out.data() + 1, seq);
  bo::store_le64(out.data() + 3, capture_us);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::optional<audio_message_t> parse_audio_message(bytes_view_t message) {
  if (message.size() < AUDIO_HEADER_SIZE + 1 || message.size() > MAX_AUDIO_MESSAGE ||
      message[0] == 0) {
    return std::nullopt;
  }
  audio_message_t m;
  m.seq = bo::load_le16(message.data() + 1);
  m.capture_us = bo::load_le64(message.data() + 3);
  m.payload = message.subspan(AUDIO_HEADER_SIZE);
  return m;
}

std::optional<std::uint8_t> parse_state_message(bytes_view_t message) {
  if (message.size() < 2 || message[0] == 0 || message[1] > MIC_MUTED) {
    return std::nullopt;
  }
  return message[1];
}

std::vector<std::uint8_t> encode_ack(const ack_t& ack) {
  std::vector<std::uint8_t> out(ACK_SIZE);
  out[0] = 1;
  bo::store_le16(out.data() + 1, ack.last_seq);
  bo::store_le16(out.data() + 3, ack.lost);
  out[5] = ack.jitter;
  bo::store_le32(out.data() + 6, ack.latency);
  out[10] = ack.flags;
  out[11] = ack.fec;
  return out;
}

std::optional<ack_t> parse_ack(bytes_view_t message) {
  if (message.size() < ACK_SIZE || message[0] == 0) {
    return std::nullopt;
  }
  ack_t a;
  a.last_seq = bo::load_le16(message.data() + 1);
  a.lost = bo::load_le16(message.data() + 3);
  a.jitter = message[5];
  a.latency = bo::load_le32(message.data() + 6);
  a.flags = message[10];
  a.fec = message[11];
  return a;
}

std::uint8_t fec_hint(double loss_percent) {
  if (std::isnan(loss_percent)) {
    return 0x80;
  }
  const double scaled = std::clamp(std::ceil(loss_percent * 1.5), 10.0, 40.0);
  return std::uint8_t(0x80 | int(scaled));
}

std::optional<rtp_packet_t> parse_rtp(bytes_view_t packet) {
  constexpr std::size_t fixed = 12;
  if (packet.size() < fixed || (packet[0] & 0xC0) != 0x80) {
    return std::nullopt;
  }
  const std::uint8_t pt = packet[1] & 0x7F;
  if (pt >= 72 && pt <= 76) { // RTCP sender/receiver reports etc. multiplexed on one port
    return std::nullopt;
  }
  std::size_t header = fixed + 4 * std::size_t(packet[0] & 0x0F);
  if (packet[0] & 0x10) {
    if (packet.size() < header + 4) {
      return std::nullopt;
    }
    header += 4 + 4 * std::size_t(bo::load_be16(packet.data() + header + 2));
  }
  std::size_t end = packet.size();
  if (packet[0] & 0x20) {
    const std::size_t padding = packet.back();
    if (padding == 0 || padding > end) {
      return std::nullopt;
    }
    end -= padding;
  }
  if (end <= header) {
    return std::nullopt;
  }
  rtp_packet_t r;
  r.payload_type = pt;
  r.seq = bo::load_be16(packet.data() + 2);
  r.timestamp = bo::load_be32(packet.data() + 4);
  r.ssrc = bo::load_be32(packet.data() + 8);
  r.payload = packet.subspan(header, end - header);
  return r;
}

int packet_has_lbrr(bytes_view_t packet) {
  if (packet.empty()) {
    return -1;
  }
  const std::uint8_t toc = packet[0];
  const int config = toc >> 3;
  if (config >= 16) {
    return 0; // CELT only: no SILK layer, no LBRR
  }
  // SILK frames of 20 ms each in one Opus frame (10 and 20 ms give one; 40 ms two; 60 ms three).
  static constexpr int silk_frames_of_config[4] = {1, 1, 2, 3};
  const int silk_frames = config < 12 ? silk_frames_of_config[config & 3] : 1;
  const bool stereo = (toc & 0x04) != 0;

  // Locate the first Opus frame (RFC 6716, section 3.2).
  const std::size_t len = packet.size();
  std::size_t offset = 1;
  std::size_t first_size = 0;
  auto read_size = [&](std::size_t& at, std::size_t& size) {
    if (at >= len) {
      return false;
    }
    if (packet[at] < 252) {
      size = packet[at];
      at += 1;
      return true;
    }
    if (at + 1 >= len) {
      return false;
    }
    size = std::size_t(packet[at]) + 4 * std::size_t(packet[at + 1]);
    at += 2;
    return true;
  };
  switch (toc & 0x03) {
  case 0:
    first_size = len - 1;
    break;
  case 1:
    if ((len - 1) % 2 != 0) {
      return -1;
    }
    first_size = (len - 1) / 2;
    break;
  case 2:
    if (!read_size(offset, first_size) || first_size > len - offset) {
      return -1;
    }
    break;
  default: {
    if (len < 2) {
      return -1;
    }
    const std::uint8_t ch = packet[1];
    const std::size_t count = ch & 0x3F;
    const bool vbr = (ch & 0x80) != 0;
    const bool padded = (ch & 0x40) != 0;
    if (count == 0) {
      return -1;
    }
    offset = 2;
    std::size_t padding = 0;
    if (padded) {
      while (true) {
        if (offset >= len) {
          return -1;
        }
        const std::uint8_t p = packet[offset++];
        padding += p == 255 ? 254 : p;
        if (p != 255) {
          break;
        }
      }
    }
    if (padding > len - offset) {
      return -1;
    }
    const std::size_t body_end = len - padding;
    if (vbr) {
      std::size_t total = 0;
      for (std::size_t i = 0; i + 1 < count; ++i) {
        std::size_t size = 0;
        if (!read_size(offset, size)) {
          return -1;
        }
        if (i == 0) {
          first_size = size;
        }
        total += size;
      }
      if (offset > body_end || total > body_end - offset) {
        return -1;
      }
      if (count == 1) {
        first_size = body_end - offset;
      }
    } else {
      if (offset > body_end || (body_end - offset) % count != 0) {
        return -1;
      }
      first_size = (body_end - offset) / count;
    }
    break;
  }
  }
  if (first_size == 0 || offset >= len) {
    return 0; // an empty frame (discontinuous transmission) carries nothing
  }
  // The SILK header bits (per channel: one voice-activity flag per SILK frame, then the LBRR
  // flag) are range coded with probability one half each, so at the start of the frame they
  // are the leading bits of its first byte.
  const std::uint8_t first = packet[offset];
  int lbrr = (first >> (7 - silk_frames)) & 1;
  if (stereo) {
    lbrr |= (first >> (6 - 2 * silk_frames)) & 1;
  }
  return lbrr;
}

std::uint64_t rtp_clock_t::to_us(std::uint32_t rtp_timestamp) {
  if (!started) {
    ticks = std::uint64_t(1) << 40;
  } else {
    ticks += std::uint64_t(std::int64_t(std::int32_t(rtp_timestamp - last)));
  }
  last = rtp_timestamp;
  started = true;
  return ticks * 1000 / 48;
}

} // namespace mic_input
