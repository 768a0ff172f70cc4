#pragma once
// The rewind and clip messages between the engine and its players and pages, as every side
// reads and writes them: the message types and kinds, the clip request and the clip status
// with their byte layouts, and how a clip request stands. The engine writes what the players
// read through these same functions, so the programs cannot drift apart on a byte or on what
// a number means. Header only, little-endian, any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <byte_order/byte_order.h>

namespace rewind_proto {

// The extension messages of a GameStream control stream.
namespace control_type {
inline constexpr std::uint16_t state = 0x5650;        // engine -> player
inline constexpr std::uint16_t position = 0x5651;     // player -> engine
inline constexpr std::uint16_t clip_request = 0x5652; // player -> engine
inline constexpr std::uint16_t clip_status = 0x5653;  // engine -> player
} // namespace control_type

// A browser page's messages start with this family byte, a version (not 0) and a kind.
inline constexpr std::uint8_t page_family = 25;
namespace page_kind {
inline constexpr std::uint8_t position = 1;
inline constexpr std::uint8_t clip_request = 2;
inline constexpr std::uint8_t clip_cancel = 3;
inline constexpr std::uint8_t fetch = 4;
inline constexpr std::uint8_t state_request = 5;
} // namespace page_kind

// The engine's messages to a page start the same way with their own family.
inline constexpr std::uint8_t engine_family = 0x8F;
namespace engine_kind {
inline constexpr std::uint8_t state = 1;
inline constexpr std::uint8_t clip_status = 2;
} // namespace engine_kind

// What a media piece to a page carries.
namespace piece_kind {
inline constexpr std::uint8_t init_segment = 1;
inline constexpr std::uint8_t fragment = 2;
inline constexpr std::uint8_t clip_file = 3;
} // namespace piece_kind

// How a clip request stands, as viewers are told. A new status changes what every player
// shows: their switches over it name each one, so adding one here is a build error there.
enum class clip_status_e : std::uint8_t {
  asking = 0,
  allowed = 1,
  ready = 2,
  denied = 3,
  expired = 4,
  cancelled = 5,
  failed = 6,
  not_allowed = 7,
  cleared = 8,
  part_ready = 9,
  stored = 10,
  removed = 11,
  over_quota = 12,
};

namespace clip_flag {
// Players put their action where a page's request has its flags: this bit cancels the request
// of the tag, any other value asks for a clip (the second player sends 0, the classic one 1).
inline constexpr std::uint8_t cancel = 0x02;
// A part of a cloud clip, from a page.
inline constexpr std::uint8_t cloud = 0x04;
} // namespace clip_flag

struct clip_request_t {
  std::uint8_t flags = 0;
  std::uint16_t tag = 0;
  std::uint32_t clip_epoch = 0;
  std::uint64_t start_us = 0;
  std::uint64_t end_us = 0;
  std::array<std::uint8_t, 16> cloud_clip{}; // the cloud fields: zero when the request lacks them
  std::uint8_t part_index = 0;
  std::uint8_t audience = 0;
  std::uint16_t expire_days = 0;
  bool operator==(const clip_request_t&) const = default;
};

// A request's fields from the flags on, as a page's request carries them after its three
// header bytes and a player's after its version byte: the cloud fields may be left off.
inline constexpr std::size_t clip_request_body_min = 23;
inline constexpr std::size_t clip_request_body_size = 43;
// A player's request: the version byte, then the whole body.
inline constexpr std::size_t clip_request_size = 1 + clip_request_body_size;

struct clip_status_t {
  std::uint8_t status = 0; // a clip_status_e, kept as sent: a newer engine may send others
  std::uint16_t tag = 0;
  std::uint32_t bytes = 0;
  std::uint32_t duration_ms = 0;
  std::uint32_t reserved = 0;
  std::array<std::uint8_t, 16> id{}; // the clip's id, or the cloud clip's
  std::uint32_t sent_kib = 0;
  std::uint32_t total_kib = 0;
  bool operator==(const clip_status_t&) const = default;
};

// A status's fields, as an engine message carries them after its three header bytes and a
// player's after its version byte.
inline constexpr std::size_t clip_status_body_size = 39;
inline constexpr std::size_t clip_status_size = 1 + clip_status_body_size;
// Players read a status up to the end of its id; the upload counts behind it are a page's.
inline constexpr std::size_t clip_status_min_size = 32;

// The request in body of at least clip_request_body_min bytes; the cloud fields when there
// are clip_request_body_size.
constexpr std::optional<clip_request_t>
parse_clip_request_body(std::span<const std::uint8_t> body) {
  if (body.size() < clip_request_body_min) {
    return std::nullopt;
  }
  const std::uint8_t* b = body.data();
  clip_request_t r;
  r.flags = b[0];
  r.tag = byte_order::load_le16(b + 1);
  r.clip_epoch = byte_order::load_le32(b + 3);
  r.start_us = byte_order::load_le64(b + 7);
  r.end_us = byte_order::load_le64(b + 15);
  if (body.size() >= clip_request_body_size) {
    for (std::size_t i = 0; i < r.cloud_clip.size(); ++i) {
      r.cloud_clip[i] = b[23 + i];
    }
    r.part_index = b[39];
    r.audience = b[40];
    r.expire_days = byte_order::load_le16(b + 41);
  }
  return r;
}

// Writes the whole body, cloud fields included, at out (clip_request_body_size bytes).
constexpr void encode_clip_request_body(const clip_request_t& r, std::uint8_t* out) {
  out[0] = r.flags;
  byte_order::store_le16(out + 1, r.tag);
  byte_order::store_le32(out + 3, r.clip_epoch);
  byte_order::store_le64(out + 7, r.start_us);
  byte_order::store_le64(out + 15, r.end_us);
  for (std::size_t i = 0; i < r.cloud_clip.size(); ++i) {
    out[23 + i] = r.cloud_clip[i];
  }
  out[39] = r.part_index;
  out[40] = r.audience;
  byte_order::store_le16(out + 41, r.expire_days);
}

// A player's request: none when it is shorter than its version byte and the body's first
// fields, or its version is 0.
constexpr std::optional<clip_request_t>
parse_clip_request_message(std::span<const std::uint8_t> payload) {
  if (payload.empty() || payload[0] == 0) {
    return std::nullopt;
  }
  return parse_clip_request_body(payload.subspan(1));
}

constexpr std::array<std::uint8_t, clip_request_size>
encode_clip_request_message(const clip_request_t& r) {
  std::array<std::uint8_t, clip_request_size> bytes{};
  bytes[0] = 1;
  encode_clip_request_body(r, bytes.data() + 1);
  return bytes;
}

// Writes the status at out (clip_status_body_size bytes).
constexpr void encode_clip_status_body(const clip_status_t& s, std::uint8_t* out) {
  out[0] = s.status;
  byte_order::store_le16(out + 1, s.tag);
  byte_order::store_le32(out + 3, s.bytes);
  byte_order::store_le32(out + 7, s.duration_ms);
  byte_order::store_le32(out + 11, s.reserved);
  for (std::size_t i = 0; i < s.id.size(); ++i) {
    out[15 + i] = s.id[i];
  }
  byte_order::store_le32(out + 31, s.sent_kib);
  byte_order::store_le32(out + 35, s.total_kib);
}

// A status as a player receives it.
constexpr std::array<std::uint8_t, clip_status_size>
encode_clip_status_message(const clip_status_t& s) {
  std::array<std::uint8_t, clip_status_size> bytes{};
  bytes[0] = 1;
  encode_clip_status_body(s, bytes.data() + 1);
  return bytes;
}

// A status as a player reads it: none below clip_status_min_size bytes or with version 0; the
// upload counts are 0 unless the whole status is there.
constexpr std::optional<clip_status_t>
parse_clip_status_message(std::span<const std::uint8_t> payload) {
  if (payload.size() < clip_status_min_size || payload[0] == 0) {
    return std::nullopt;
  }
  const std::uint8_t* b = payload.data() + 1;
  clip_status_t s;
  s.status = b[0];
  s.tag = byte_order::load_le16(b + 1);
  s.bytes = byte_order::load_le32(b + 3);
  s.duration_ms = byte_order::load_le32(b + 7);
  s.reserved = byte_order::load_le32(b + 11);
  for (std::size_t i = 0; i < s.id.size(); ++i) {
    s.id[i] = b[15 + i];
  }
  if (payload.size() >= clip_status_size) {
    s.sent_kib = byte_order::load_le32(b + 31);
    s.total_kib = byte_order::load_le32(b + 35);
  }
  return s;
}

} // namespace rewind_proto
