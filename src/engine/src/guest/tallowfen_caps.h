#pragma once
// Host capabilities: the 32-bit word of engine extensions this host supports, its text form,
// and its negotiation with a player's word.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tallowfen {

// The features whose support varies from host to host.
struct host_features_t {
  bool microphone; // the virtual microphone that plays players' microphones on the host
  bool cursor;     // the cursor channel's hub
  bool rewind;     // rewind recording
  bool coach;      // the coach overlay (always on in this build)
};

// Bits of the capability word.
inline constexpr std::uint32_t cap_clock = 0x1;          // clock probes and frame timing
inline constexpr std::uint32_t cap_microphone = 0x8;     // player microphones
inline constexpr std::uint32_t cap_input_seq = 0x10;     // input sequence numbers
inline constexpr std::uint32_t cap_budget = 0x40;        // upload budget messages
inline constexpr std::uint32_t cap_cursor = 0x80;        // the host cursor channel
inline constexpr std::uint32_t cap_rewind = 0x100;       // rewind and clip messages
inline constexpr std::uint32_t cap_coach = 0x200;        // coach overlay messages
inline constexpr std::uint32_t cap_input_rights = 0x400; // the player's own input switches
// Set on every host.
inline constexpr std::uint32_t fixed_caps =
    cap_clock | cap_input_seq | cap_budget | cap_input_rights;

// The client's word, the host's word and what both support.
struct negotiated_caps_t {
  std::uint32_t client;
  std::uint32_t host;
  std::uint32_t agreed;
};

std::uint32_t host_caps(const host_features_t& features);
// Asked anew at every call.
host_features_t host_features();
// Whether the cursor channel's hub has a cursor source. The service that runs the hub installs
// it at start; until then, or after an empty one, the cursor channel is not offered. Any thread.
void set_cursor_hub_probe(std::function<bool()> probe);
std::uint32_t host_caps();

// Lower-case hexadecimal without prefix or leading zeros ("651", "0").
std::string caps_hex(std::uint32_t caps);
// 1 to 8 hexadecimal digits (leading zeros allowed); 0 for any other text.
std::uint32_t parse_caps(std::string_view text);

negotiated_caps_t negotiate(std::uint32_t client_caps);

} // namespace tallowfen
