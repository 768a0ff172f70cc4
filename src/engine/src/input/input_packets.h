#pragma once
// Input packets of players (one per control message 0x0206) and of translated browser
// input: the byte layout, the acceptance check, merging of like packets, and the debug
// rendering. Nothing here does I/O or logs; callers decide what to do with the results.
//
// Every packet starts with an 8-byte header: the number of bytes after the size field
// (u32 big-endian), then the packet type (u32 little-endian). Fields are unaligned and read
// with core/byte_order.h; the offsets below count from the first header byte.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/byte_order.h"

namespace input {

using packet_bytes_t = std::vector<std::uint8_t>;

// The two header words, decoded.
struct nv_input_header_t {
  std::uint32_t size = 0; // bytes after the size field
  std::uint32_t type = 0;
};

namespace packet_type {
inline constexpr std::uint32_t key_down = 3;
inline constexpr std::uint32_t key_up = 4;
inline constexpr std::uint32_t abs_mouse_move = 5;
inline constexpr std::uint32_t rel_mouse_move = 7;
inline constexpr std::uint32_t button_down = 8;
inline constexpr std::uint32_t button_up = 9;
inline constexpr std::uint32_t scroll = 10;
inline constexpr std::uint32_t multi_controller = 12;
inline constexpr std::uint32_t unicode = 23;
inline constexpr std::uint32_t hscroll = 0x55000001;
inline constexpr std::uint32_t touch = 0x55000002;
inline constexpr std::uint32_t pen = 0x55000003;
inline constexpr std::uint32_t controller_arrival = 0x55000004;
inline constexpr std::uint32_t controller_touch = 0x55000005;
inline constexpr std::uint32_t controller_motion = 0x55000006;
inline constexpr std::uint32_t controller_battery = 0x55000007;
inline constexpr std::uint32_t seq_marker = 0x54460001;
} // namespace packet_type

inline constexpr std::size_t header_length = 8;
inline constexpr std::uint32_t max_unicode_size = 36; // 32 bytes of text

// The exact `size` a fixed-length type must declare; nothing for text, markers and
// unknown types.
std::optional<std::uint32_t> fixed_size(std::uint32_t type);

// True when the packet may be queued. Fills header (when given) for every span of at least
// 8 bytes, accepted or not. Bytes after size + 4 are allowed and ignored.
bool validate_input_packet(std::span<const std::uint8_t> bytes, nv_input_header_t* header);

// The type of a packet that passed validation.
inline std::uint32_t packet_type_of(const std::uint8_t* packet) {
  return byte_order::load_le32(packet + 4);
}

// A little-endian IEEE single.
float from_netfloat(const std::uint8_t* bytes);
// The same, limited to [lo, hi]; a NaN comes back unchanged.
float from_clamped_netfloat(const std::uint8_t* bytes, float lo, float hi);

// What merging a later packet into the current one did.
enum class batch_result_e : int {
  merged = 0, // the later packet is folded in and leaves the queue
  skip = 1,   // the later packet stays; keep scanning
  stop = 2,   // the later packet stays; stop scanning
};

// Merges later into current when both are validated packets of a mergeable type: summed
// motion and scroll, or the newer state of the same stick, contact or sensor.
batch_result_e batch(packet_bytes_t& current, const packet_bytes_t& later);

enum class render_level_e { debug, verbose };
struct rendering_t {
  render_level_e level = render_level_e::debug;
  std::string text;
};
// The debug rendering of a validated packet; nothing for markers and unknown types.
std::optional<rendering_t> render_packet(std::span<const std::uint8_t> packet);

// Key ids: a virtual-key code and the key packet's flags byte in one word.
constexpr std::uint32_t make_kpid(std::uint16_t vk, std::uint8_t flags) {
  return std::uint32_t{vk} << 8 | flags;
}
constexpr std::uint16_t vk_from_kpid(std::uint32_t id) {
  return static_cast<std::uint16_t>(id >> 8 & 0xFFFF);
}
constexpr std::uint8_t flags_from_kpid(std::uint32_t id) {
  return static_cast<std::uint8_t>(id & 0xFF);
}

} // namespace input
