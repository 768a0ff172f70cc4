#pragma once
// Control messages on the wire: framing in each direction, the AES-GCM envelope (type 0x0001)
// with its two IV schemes, and the checks of the standard message bodies. Pure functions:
// no session, no transport, no logging, so they can be fuzzed on their own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/crypto.h"

namespace stream {

// Message types (players' and the engine's).
namespace control_type {
inline constexpr std::uint16_t encrypted = 0x0001;
inline constexpr std::uint16_t termination = 0x0109;
inline constexpr std::uint16_t rumble = 0x010B;
inline constexpr std::uint16_t hdr_mode = 0x010E;
inline constexpr std::uint16_t periodic_ping = 0x0200;
inline constexpr std::uint16_t loss_stats = 0x0201;
inline constexpr std::uint16_t input_data = 0x0206;
inline constexpr std::uint16_t invalidate_ref_frames = 0x0301;
inline constexpr std::uint16_t request_idr_frame = 0x0302;
inline constexpr std::uint16_t start_a = 0x0305;
inline constexpr std::uint16_t start_b = 0x0307;
inline constexpr std::uint16_t rumble_triggers = 0x5500;
inline constexpr std::uint16_t motion_event = 0x5501;
inline constexpr std::uint16_t rgb_led = 0x5502;  // engine to player
inline constexpr std::uint16_t fec_loss = 0x5502; // player to engine
inline constexpr std::uint16_t adaptive_triggers = 0x5503;
inline constexpr std::uint16_t player_leds = 0x5504;
inline constexpr std::uint16_t view = 0x5600;
inline constexpr std::uint16_t visibility = 0x5601;
inline constexpr std::uint16_t stream_prefs = 0x5602;
inline constexpr std::uint16_t budget = 0x5603;
inline constexpr std::uint16_t input_rights = 0x5604;
inline constexpr std::uint16_t input_self = 0x5605;
inline constexpr std::uint16_t mic_audio = 0x5610;
inline constexpr std::uint16_t mic_state = 0x5611;
inline constexpr std::uint16_t mic_ack = 0x5612;
inline constexpr std::uint16_t clock_ping = 0x5630;
inline constexpr std::uint16_t clock_pong = 0x5631;
inline constexpr std::uint16_t frame_stats = 0x5632;
inline constexpr std::uint16_t cursor_mode = 0x5642;
inline constexpr std::uint16_t cursor_shape_request = 0x5643;
// 0x5650 to 0x5653 are the rewind messages: rewind_proto::control_type.
inline constexpr std::uint16_t coach_pointer = 0x5661;
inline constexpr std::uint16_t coach_ink = 0x5663;
inline constexpr std::uint16_t coach_mode = 0x5666;
inline constexpr std::uint16_t coach_request = 0x5667;
} // namespace control_type

// The largest extension payload the engine sends.
inline constexpr std::size_t extension_payload_max = 512;
// Envelope header (type, length, sequence) and tag in front of the cipher text.
inline constexpr std::size_t envelope_overhead = 8 + crypto::cipher::gcm_t::tag_size;

// Who wrote a message; the 12-byte IV scheme tells the directions apart.
enum class sender_e : std::uint8_t { player = 'C', host = 'H' };

struct control_packet_t {
  std::uint16_t type;
  std::string_view payload;
};

struct envelope_t {
  std::uint32_t sequence;
  std::string_view tagged; // tag, then cipher text
};

struct loss_stats_t {
  std::int32_t loss_count;
  std::int32_t interval_ms;
  std::int32_t last_good_frame;
};

struct ref_frame_range_t {
  std::int64_t first;
  std::int64_t last;
};

// A player's message: u16 type, then the payload; nothing under 2 bytes.
std::optional<control_packet_t> parse_control_packet(const std::uint8_t* data, std::size_t size);
// The bytes after the outer type of an envelope.
std::optional<envelope_t> parse_encrypted_envelope(std::string_view payload);
// The tagged cipher of a legacy encrypted input message.
std::optional<std::string_view> parse_input_data(std::string_view payload);
std::optional<loss_stats_t> parse_loss_stats(std::string_view payload);
std::optional<ref_frame_range_t> parse_invalidate_ref_frames(std::string_view payload);

// Fills iv for one message: 12 bytes (sequence, zeros, sender, 'C') when twelve_byte, else 16
// bytes with the sequence's low byte first, zeros elsewhere.
void make_control_iv(crypto::aes_t& iv, bool twelve_byte, std::uint32_t sequence, sender_e sender);

// The engine's plaintext framing: u16 type, u16 payload length, payload.
std::vector<std::uint8_t> frame_message(std::uint16_t type, std::span<const std::uint8_t> payload);

// Seals plaintext into out (at least envelope_overhead + plaintext size bytes) as an envelope
// with that sequence number; the envelope's size, or 0 when encryption failed.
std::size_t seal_envelope(crypto::cipher::gcm_t& cipher, crypto::aes_t& iv, bool twelve_byte,
                          std::uint32_t sequence, sender_e sender, std::string_view plaintext,
                          std::uint8_t* out);

// Opens an envelope; false when the tag does not verify.
bool open_envelope(crypto::cipher::gcm_t& cipher, crypto::aes_t& iv, bool twelve_byte,
                   const envelope_t& envelope, sender_e sender,
                   std::vector<std::uint8_t>& plaintext);

} // namespace stream
