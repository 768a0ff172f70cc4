#pragma once
// The rewind messages between the engine and its viewers: page messages from viewers
// (family 25), the state and clip status from the engine (family 0x8F), media pieces, and
// their GameStream control forms. Little-endian; pure functions, any thread. What the players
// share of them (message types, kinds, the clip request and status) is rewind_proto's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <rewind_proto/rewind_proto.h>

namespace rewind_track {

using rewind_proto::engine_family;
using rewind_proto::page_family;
namespace control_type = rewind_proto::control_type;
namespace engine_kind = rewind_proto::engine_kind;
namespace page_kind = rewind_proto::page_kind;
namespace piece_kind = rewind_proto::piece_kind;
// A media piece carries at most this much of its payload.
inline constexpr std::size_t piece_payload_max = 65'500;
inline constexpr std::size_t piece_header_size = 36;

// One parsed page message; fields its kind does not carry keep these values.
struct page_message_t {
  std::uint8_t kind = 0; // a page_kind
  std::uint8_t mode = 0;
  std::uint16_t speed = 100;
  std::uint32_t epoch = 0;
  std::uint64_t position_us = 0;
  std::uint32_t position_tag = 0;
  std::uint8_t flags = 0; // rewind_proto::clip_flag::cloud: a cloud clip
  std::uint16_t tag = 0;
  std::uint32_t clip_epoch = 0;
  std::uint64_t start_us = 0;
  std::uint64_t end_us = 0;
  std::array<std::uint8_t, 16> cloud_clip{};
  std::uint8_t part_index = 0;
  std::uint8_t audience = 0;
  std::uint16_t expire_days = 0;
  std::uint32_t fetch_epoch = 0;
  std::uint64_t fetch_us = 0;
  std::uint8_t count = 1;
  std::uint8_t rendition = 2;
  std::uint8_t fetch_flags = 0;
};

struct state_t {
  std::uint8_t flags = 0;
  std::uint8_t reason = 0;
  std::uint8_t clip_max_seconds = 0;
  std::uint32_t epoch = 0;
  std::uint64_t range_start_us = 0;
  std::uint64_t range_end_us = 0;
  std::uint64_t floor_us = 0;
  std::uint16_t main_height = 0;
  std::uint16_t main_fps = 0;
  std::uint32_t main_kbps = 0;
  std::uint16_t low_height = 0;
  std::uint16_t low_fps = 0;
  std::uint32_t low_kbps = 0;
  std::uint64_t live_us = 0;
  std::uint32_t live_rtp = 0;
  std::uint32_t size_generation = 0;
  std::uint8_t tier = 0;
  bool operator==(const state_t&) const = default;
};

namespace state_flag {
inline constexpr std::uint8_t recording = 0x01;
inline constexpr std::uint8_t may_rewind = 0x02;
inline constexpr std::uint8_t may_clip = 0x04;
inline constexpr std::uint8_t clip_asks = 0x08;
inline constexpr std::uint8_t sound = 0x10;
inline constexpr std::uint8_t low = 0x20;
inline constexpr std::uint8_t cleared = 0x40;
inline constexpr std::uint8_t may_cloud = 0x80;
} // namespace state_flag

using clip_status_t = rewind_proto::clip_status_t;

struct piece_header_t {
  std::uint8_t kind = 0; // a piece_kind
  std::uint32_t seq = 0;
  std::uint32_t epoch = 0;
  std::uint64_t time_us = 0;
  std::uint32_t span_us = 0;
  std::uint8_t rendition = 0;
  std::uint8_t piece_flags = 0;
  std::uint32_t size_generation = 0;
};

struct gamestream_position_t {
  std::uint8_t mode = 0;
  std::uint16_t speed = 100;
  std::uint32_t epoch = 0;
  std::uint64_t position_us = 0;
  std::uint32_t position_tag = 0;
};

using gamestream_clip_request_t = rewind_proto::clip_request_t;

// Appends little-endian values; a 64-bit value goes as two 32-bit halves, low half first.
class le_writer_t {
public:
  explicit le_writer_t(std::vector<std::uint8_t>& out) : out_(out) {}
  void u8(std::uint8_t v);
  void u16(std::uint16_t v);
  void u32(std::uint32_t v);
  void u64(std::uint64_t v);
  void bytes(std::span<const std::uint8_t> b);

private:
  std::vector<std::uint8_t>& out_;
};

// A clip request's fields in a page message, and back.
void set_clip_request(page_message_t& message, const gamestream_clip_request_t& request);
gamestream_clip_request_t clip_request_of(const page_message_t& message);
std::optional<page_message_t> parse_page_message(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> encode_page_message(const page_message_t& message);
std::vector<std::uint8_t> encode_state(const state_t& state);
std::optional<state_t> parse_state(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> encode_clip_status(const clip_status_t& status);
// The 36 header bytes of piece index of count; make_pieces and the service's locked queue
// both build pieces from it.
std::array<std::uint8_t, piece_header_size>
piece_header_bytes(const piece_header_t& header, std::uint16_t index, std::uint16_t count);
// How many pieces a payload of size bytes takes (at least 1).
std::size_t piece_count(std::size_t size);
std::vector<std::vector<std::uint8_t>> make_pieces(const piece_header_t& header,
                                                   std::span<const std::uint8_t> payload);
std::optional<gamestream_position_t>
parse_gamestream_position(std::span<const std::uint8_t> payload);
std::optional<gamestream_clip_request_t>
parse_gamestream_clip_request(std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> encode_gamestream_state(const state_t& state);
std::vector<std::uint8_t> encode_gamestream_clip_status(const clip_status_t& status);
// The control message (type, payload) a player receives for an engine message, if any.
std::optional<std::pair<std::uint16_t, std::vector<std::uint8_t>>>
gamestream_message(std::span<const std::uint8_t> engine_message);

} // namespace rewind_track
