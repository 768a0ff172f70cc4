// The rewind messages' byte layouts.
#include "rewind/rewind_wire.h"

#include <algorithm>

namespace rewind_track {

namespace {

constexpr std::size_t page_header_size = 3;
constexpr std::size_t position_size = 22;
constexpr std::size_t clip_request_size = page_header_size + rewind_proto::clip_request_body_min;
constexpr std::size_t clip_request_cloud_size =
    page_header_size + rewind_proto::clip_request_body_size;
constexpr std::size_t clip_cancel_size = 5;
constexpr std::size_t fetch_size = 18;
constexpr std::size_t state_request_size = 3;
constexpr std::size_t state_size = 70;
constexpr std::size_t state_min_size = 66;
constexpr std::size_t clip_status_size = page_header_size + rewind_proto::clip_status_body_size;
constexpr std::size_t gamestream_state_size = 56;
constexpr std::uint8_t piece_format = 2;

// Reads little-endian values at fixed offsets; callers check the length first.
std::uint16_t rd16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t rd32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(rd16(b, at)) |
         (static_cast<std::uint32_t>(rd16(b, at + 2)) << 16);
}
std::uint64_t rd64(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint64_t>(rd32(b, at)) |
         (static_cast<std::uint64_t>(rd32(b, at + 4)) << 32);
}

std::size_t min_size(std::uint8_t kind) {
  switch (kind) {
  case page_kind::position:
    return position_size;
  case page_kind::clip_request:
    return clip_request_size;
  case page_kind::clip_cancel:
    return clip_cancel_size;
  case page_kind::fetch:
    return fetch_size;
  case page_kind::state_request:
    return state_request_size;
  default:
    return 0;
  }
}

// A GameStream payload lacks the family and kind bytes; put them back and read it as a page
// message of that kind.
std::optional<page_message_t> parse_gamestream(std::span<const std::uint8_t> payload,
                                               std::uint8_t kind) {
  if (payload.empty()) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> rebuilt;
  rebuilt.reserve(payload.size() + 2);
  rebuilt.push_back(page_family);
  rebuilt.push_back(payload[0]);
  rebuilt.push_back(kind);
  rebuilt.insert(rebuilt.end(), payload.begin() + 1, payload.end());
  return parse_page_message(rebuilt);
}

} // namespace

void le_writer_t::u8(std::uint8_t v) {
  out_.push_back(v);
}
void le_writer_t::u16(std::uint16_t v) {
  u8(static_cast<std::uint8_t>(v));
  u8(static_cast<std::uint8_t>(v >> 8));
}
void le_writer_t::u32(std::uint32_t v) {
  u16(static_cast<std::uint16_t>(v));
  u16(static_cast<std::uint16_t>(v >> 16));
}
void le_writer_t::u64(std::uint64_t v) {
  u32(static_cast<std::uint32_t>(v));
  u32(static_cast<std::uint32_t>(v >> 32));
}
void le_writer_t::bytes(std::span<const std::uint8_t> b) {
  out_.insert(out_.end(), b.begin(), b.end());
}

void set_clip_request(page_message_t& m, const gamestream_clip_request_t& r) {
  m.flags = r.flags;
  m.tag = r.tag;
  m.clip_epoch = r.clip_epoch;
  m.start_us = r.start_us;
  m.end_us = r.end_us;
  m.cloud_clip = r.cloud_clip;
  m.part_index = r.part_index;
  m.audience = r.audience;
  m.expire_days = r.expire_days;
}

gamestream_clip_request_t clip_request_of(const page_message_t& m) {
  return {m.flags,      m.tag,        m.clip_epoch, m.start_us,   m.end_us,
          m.cloud_clip, m.part_index, m.audience,   m.expire_days};
}

std::optional<page_message_t> parse_page_message(std::span<const std::uint8_t> b) {
  if (b.size() < 3 || b[0] != page_family || b[1] == 0) {
    return std::nullopt;
  }
  page_message_t m;
  m.kind = b[2];
  const auto need = min_size(m.kind);
  if (need == 0 || b.size() < need) {
    return std::nullopt;
  }
  switch (m.kind) {
  case page_kind::position:
    m.mode = b[3];
    if (m.mode > 2) {
      return std::nullopt;
    }
    m.speed = std::clamp<std::uint16_t>(rd16(b, 4), 25, 200);
    m.epoch = rd32(b, 6);
    m.position_us = rd64(b, 10);
    m.position_tag = rd32(b, 18);
    break;
  case page_kind::clip_request:
    // Long enough: need was checked above.
    set_clip_request(m, *rewind_proto::parse_clip_request_body(b.subspan(page_header_size)));
    break;
  case page_kind::clip_cancel:
    m.tag = rd16(b, 3);
    break;
  case page_kind::fetch:
    m.fetch_epoch = rd32(b, 3);
    m.fetch_us = rd64(b, 7);
    m.count = std::clamp<std::uint8_t>(b[15], 1, 8);
    m.rendition = std::min<std::uint8_t>(b[16], 2);
    m.fetch_flags = b[17];
    break;
  default: // a state request: the header alone
    break;
  }
  return m;
}

std::vector<std::uint8_t> encode_page_message(const page_message_t& m) {
  std::vector<std::uint8_t> out;
  out.reserve(clip_request_cloud_size);
  le_writer_t w{out};
  w.u8(page_family);
  w.u8(1);
  w.u8(m.kind);
  switch (m.kind) {
  case page_kind::position:
    w.u8(m.mode);
    w.u16(m.speed);
    w.u32(m.epoch);
    w.u64(m.position_us);
    w.u32(m.position_tag);
    break;
  case page_kind::clip_request: {
    std::array<std::uint8_t, rewind_proto::clip_request_body_size> body{};
    rewind_proto::encode_clip_request_body(clip_request_of(m), body.data());
    w.bytes(body);
    break;
  }
  case page_kind::clip_cancel:
    w.u16(m.tag);
    break;
  case page_kind::fetch:
    w.u32(m.fetch_epoch);
    w.u64(m.fetch_us);
    w.u8(m.count);
    w.u8(m.rendition);
    w.u8(m.fetch_flags);
    break;
  default:
    break;
  }
  return out;
}

std::vector<std::uint8_t> encode_state(const state_t& s) {
  std::vector<std::uint8_t> out;
  out.reserve(state_size);
  le_writer_t w{out};
  w.u8(engine_family);
  w.u8(1);
  w.u8(engine_kind::state);
  w.u8(s.flags);
  w.u8(s.reason);
  w.u8(s.clip_max_seconds);
  w.u32(s.epoch);
  w.u64(s.range_start_us);
  w.u64(s.range_end_us);
  w.u64(s.floor_us);
  w.u16(s.main_height);
  w.u16(s.main_fps);
  w.u32(s.main_kbps);
  w.u16(s.low_height);
  w.u16(s.low_fps);
  w.u32(s.low_kbps);
  w.u64(s.live_us);
  w.u32(s.live_rtp);
  w.u32(s.size_generation);
  w.u8(s.tier);
  w.u8(0);
  w.u16(0);
  return out;
}

std::optional<state_t> parse_state(std::span<const std::uint8_t> b) {
  if (b.size() < state_min_size || b[0] != engine_family || b[1] == 0 ||
      b[2] != engine_kind::state) {
    return std::nullopt;
  }
  state_t s;
  s.flags = b[3];
  s.reason = b[4];
  s.clip_max_seconds = b[5];
  s.epoch = rd32(b, 6);
  s.range_start_us = rd64(b, 10);
  s.range_end_us = rd64(b, 18);
  s.floor_us = rd64(b, 26);
  s.main_height = rd16(b, 34);
  s.main_fps = rd16(b, 36);
  s.main_kbps = rd32(b, 38);
  s.low_height = rd16(b, 42);
  s.low_fps = rd16(b, 44);
  s.low_kbps = rd32(b, 46);
  s.live_us = rd64(b, 50);
  s.live_rtp = rd32(b, 58);
  s.size_generation = rd32(b, 62);
  s.tier = b.size() >= state_size ? b[66] : 0;
  return s;
}

std::vector<std::uint8_t> encode_clip_status(const clip_status_t& c) {
  std::vector<std::uint8_t> out;
  out.reserve(clip_status_size);
  le_writer_t w{out};
  w.u8(engine_family);
  w.u8(1);
  w.u8(engine_kind::clip_status);
  std::array<std::uint8_t, rewind_proto::clip_status_body_size> body{};
  rewind_proto::encode_clip_status_body(c, body.data());
  w.bytes(body);
  return out;
}

std::array<std::uint8_t, piece_header_size>
piece_header_bytes(const piece_header_t& h, std::uint16_t index, std::uint16_t count) {
  std::vector<std::uint8_t> out;
  out.reserve(piece_header_size);
  le_writer_t w{out};
  w.u8(h.kind);
  w.u8(piece_format);
  w.u16(index);
  w.u16(count);
  w.u16(0);
  w.u32(h.seq);
  w.u32(h.epoch);
  w.u64(h.time_us);
  w.u32(h.span_us);
  w.u8(h.rendition);
  w.u8(h.piece_flags);
  w.u16(0);
  w.u32(h.size_generation);
  std::array<std::uint8_t, piece_header_size> bytes{};
  std::copy(out.begin(), out.end(), bytes.begin());
  return bytes;
}

std::size_t piece_count(std::size_t size) {
  return std::max<std::size_t>(1, (size + piece_payload_max - 1) / piece_payload_max);
}

std::vector<std::vector<std::uint8_t>> make_pieces(const piece_header_t& header,
                                                   std::span<const std::uint8_t> payload) {
  const auto n = piece_count(payload.size());
  // The index and count are 16-bit: a payload that needs more pieces cannot be described.
  if (n > 0xFFFF) {
    return {};
  }
  std::vector<std::vector<std::uint8_t>> pieces;
  pieces.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto at = i * piece_payload_max;
    const auto len = std::min(piece_payload_max, payload.size() - std::min(at, payload.size()));
    const auto head =
        piece_header_bytes(header, static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(n));
    std::vector<std::uint8_t> piece;
    piece.reserve(piece_header_size + len);
    piece.insert(piece.end(), head.begin(), head.end());
    piece.insert(piece.end(), payload.begin() + static_cast<std::ptrdiff_t>(at),
                 payload.begin() + static_cast<std::ptrdiff_t>(at + len));
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

std::optional<gamestream_position_t>
parse_gamestream_position(std::span<const std::uint8_t> payload) {
  const auto m = parse_gamestream(payload, page_kind::position);
  if (!m) {
    return std::nullopt;
  }
  return gamestream_position_t{m->mode, m->speed, m->epoch, m->position_us, m->position_tag};
}

std::optional<gamestream_clip_request_t>
parse_gamestream_clip_request(std::span<const std::uint8_t> payload) {
  return rewind_proto::parse_clip_request_message(payload);
}

std::vector<std::uint8_t> encode_gamestream_state(const state_t& state) {
  const auto full = encode_state(state);
  std::vector<std::uint8_t> out;
  out.reserve(gamestream_state_size);
  le_writer_t w{out};
  w.u8(1);
  // flags up to low_kbps; the viewer's live clock (bytes 50..61) stays behind.
  w.bytes(std::span{full}.subspan(3, 47));
  w.u32(state.size_generation);
  w.u8(state.tier);
  w.u8(0);
  w.u16(0);
  return out;
}

std::vector<std::uint8_t> encode_gamestream_clip_status(const clip_status_t& status) {
  const auto bytes = rewind_proto::encode_clip_status_message(status);
  return {bytes.begin(), bytes.end()};
}

std::optional<std::pair<std::uint16_t, std::vector<std::uint8_t>>>
gamestream_message(std::span<const std::uint8_t> message) {
  if (message.size() < 3 || message[0] != engine_family || message[1] == 0) {
    return std::nullopt;
  }
  if (message[2] == engine_kind::clip_status && message.size() >= clip_status_size) {
    std::vector<std::uint8_t> payload;
    payload.reserve(rewind_proto::clip_status_size);
    payload.push_back(1);
    payload.insert(payload.end(), message.begin() + 3, message.begin() + clip_status_size);
    return std::pair{control_type::clip_status, std::move(payload)};
  }
  if (message[2] == engine_kind::state) {
    if (const auto state = parse_state(message)) {
      return std::pair{control_type::state, encode_gamestream_state(*state)};
    }
  }
  return std::nullopt;
}

} // namespace rewind_track
