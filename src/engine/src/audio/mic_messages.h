#pragma once
// Microphone messages of players (control messages 0x5610 audio, 0x5611 state, 0x5612
// acknowledgement), the RTP packets of browser microphones, and the RTP clock that turns
// 48 kHz timestamps into microseconds. Pure codecs: they check exact lengths before
// reading, return nothing for malformed input and never throw.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mic_input {

using bytes_view_t = std::span<const std::uint8_t>;

inline constexpr std::uint16_t AUDIO_MESSAGE = 0x5610;
inline constexpr std::uint16_t STATE_MESSAGE = 0x5611;
inline constexpr std::uint16_t ACK_MESSAGE = 0x5612;

inline constexpr std::size_t AUDIO_HEADER_SIZE = 11;
inline constexpr std::size_t MAX_OPUS_PACKET = 1275;
inline constexpr std::size_t ACK_SIZE = 13;

// Microphone states of a 0x5611 message.
inline constexpr std::uint8_t MIC_OFF = 0;
inline constexpr std::uint8_t MIC_LIVE = 1;
inline constexpr std::uint8_t MIC_MUTED = 2;

// Acknowledgement flag bits.
inline constexpr std::uint8_t ACK_RENDERING = 0x01;
inline constexpr std::uint8_t ACK_MUTED = 0x02;
inline constexpr std::uint8_t ACK_REFUSED = 0x08;

struct ack_t {
  std::uint16_t last_seq = 0;
  std::uint16_t lost = 0;
  std::uint8_t jitter = 0;
  std::uint32_t latency = 0;
  std::uint8_t flags = 0;
  std::uint8_t fec = 0;

  bool operator==(const ack_t&) const = default;
};

// The acknowledgement that tells a sender its audio is not taken.
inline constexpr ack_t refused_ack() {
  return ack_t{0, 0, 0, 0, ACK_REFUSED, 0};
}

struct audio_message_t {
  std::uint16_t seq = 0;
  std::uint64_t capture_us = 0;
  bytes_view_t payload; // points into the message
};

struct rtp_packet_t {
  std::uint8_t payload_type = 0; // without the marker bit
  std::uint16_t seq = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  bytes_view_t payload; // points into the packet
};

std::vector<std::uint8_t> encode_audio_message(std::uint16_t seq, std::uint64_t capture_us,
                                               bytes_view_t payload);
std::optional<audio_message_t> parse_audio_message(bytes_view_t message);
std::optional<std::uint8_t> parse_state_message(bytes_view_t message);

std::vector<std::uint8_t> encode_ack(const ack_t& ack);
std::optional<ack_t> parse_ack(bytes_view_t message);

// Forward-error-correction hint for a loss percentage: 0x80 | clamp(ceil(loss × 1.5), 10, 40);
// 0x80 alone for NaN.
std::uint8_t fec_hint(double loss_percent);

std::optional<rtp_packet_t> parse_rtp(bytes_view_t packet);

// Whether an Opus packet carries in-band forward-error-correction (LBRR) data for the frame
// before it, read from the packet format (RFC 6716): 1 yes, 0 no, a negative value for a
// malformed packet. CELT-only packets never carry it.
int packet_has_lbrr(bytes_view_t packet);

// 48 kHz RTP timestamps of one browser microphone as microseconds on an extended timeline
// that starts at 2^40 ticks, so that backward steps stay positive. Only differences of its
// results mean anything.
struct rtp_clock_t {
  std::uint32_t last = 0;
  bool started = false;
  std::uint64_t ticks = 0;

  std::uint64_t to_us(std::uint32_t rtp_timestamp);
  void reset() { *this = rtp_clock_t{}; }
};

} // namespace mic_input
