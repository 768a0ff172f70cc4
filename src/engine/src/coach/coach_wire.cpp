// The coach messages' byte layouts.
#include "coach/coach_wire.h"

#include <algorithm>
#include <cmath>

#include "core/byte_order.h"

namespace coach {

namespace {

namespace bo = byte_order;

constexpr std::uint8_t version = 1;
constexpr std::size_t pointer_size = 24;
constexpr std::size_t pointers_head = 8;
constexpr std::size_t pointer_entry_size = 16;
constexpr std::size_t ink_head = 28;
constexpr std::size_t ink_relay_head = 24;
constexpr std::size_t roster_head = 12;
constexpr std::size_t roster_entry_head = 5;
constexpr std::size_t small_size = 4;
constexpr std::size_t point_size = 4;

// Appends little-endian fields in order.
class writer_t {
public:
  explicit writer_t(std::size_t reserve) { out_.reserve(reserve); }
  writer_t& u8(std::uint8_t v) {
    out_.push_back(v);
    return *this;
  }
  writer_t& u16(std::uint16_t v) { return put<std::uint16_t>(v); }
  writer_t& u32(std::uint32_t v) { return put<std::uint32_t>(v); }
  writer_t& u64(std::uint64_t v) { return put<std::uint64_t>(v); }
  writer_t& points(const std::vector<point_t>& points) {
    for (const auto& p : points) {
      u16(p.x).u16(p.y);
    }
    return *this;
  }
  std::vector<std::uint8_t> take() { return std::move(out_); }

private:
  template <class T> writer_t& put(T v) {
    const auto at = out_.size();
    out_.resize(at + sizeof(T));
    bo::store_le<T>(out_.data() + at, v);
    return *this;
  }
  std::vector<std::uint8_t> out_;
};

std::uint8_t low8(std::size_t n) {
  return static_cast<std::uint8_t>(n);
}

// The common gate: the fixed part is there and the version is set.
bool fits(std::span<const std::uint8_t> bytes, std::size_t head) {
  return bytes.size() >= head && bytes[0] != 0;
}

std::uint16_t rd16(std::span<const std::uint8_t> b, std::size_t at) {
  return bo::load_le<std::uint16_t>(b.data() + at);
}
std::uint32_t rd32(std::span<const std::uint8_t> b, std::size_t at) {
  return bo::load_le<std::uint32_t>(b.data() + at);
}
std::uint64_t rd64(std::span<const std::uint8_t> b, std::size_t at) {
  return bo::load_le<std::uint64_t>(b.data() + at);
}

std::vector<point_t> read_points(std::span<const std::uint8_t> b, std::size_t at,
                                 std::size_t count) {
  std::vector<point_t> points(count);
  for (std::size_t i = 0; i < count; ++i) {
    points[i].x = rd16(b, at + i * point_size);
    points[i].y = rd16(b, at + i * point_size + 2);
  }
  return points;
}

std::vector<std::uint8_t> small(std::uint8_t value) {
  return {version, value, 0, 0};
}

} // namespace

std::vector<std::uint8_t> encode(const pointer_t& pointer) {
  return writer_t{pointer_size}
      .u8(version)
      .u8(pointer.flags)
      .u16(pointer.seq)
      .u16(pointer.point.x)
      .u16(pointer.point.y)
      .u32(pointer.generation)
      .u64(pointer.time)
      .u32(pointer.epoch)
      .take();
}

std::vector<std::uint8_t> encode(const pointers_t& pointers) {
  writer_t w{pointers_head + pointer_entry_size * pointers.entries.size()};
  w.u8(version).u8(low8(pointers.entries.size())).u16(0).u32(pointers.generation);
  for (const auto& e : pointers.entries) {
    w.u8(e.id).u8(e.flags).u16(e.seq).u16(e.x).u16(e.y).u64(e.time);
  }
  return w.take();
}

std::vector<std::uint8_t> encode(const ink_t& ink) {
  return writer_t{ink_head + point_size * ink.points.size()}
      .u8(version)
      .u8(ink.kind)
      .u8(ink.flags)
      .u8(ink.style)
      .u16(ink.stroke)
      .u16(ink.offset)
      .u32(ink.generation)
      .u64(ink.time)
      .u8(low8(ink.points.size()))
      .u8(0)
      .u16(0)
      .u32(ink.epoch)
      .points(ink.points)
      .take();
}

std::vector<std::uint8_t> encode(const ink_relay_t& relay) {
  return writer_t{ink_relay_head + point_size * relay.points.size()}
      .u8(version)
      .u8(relay.kind)
      .u8(relay.flags)
      .u8(relay.style)
      .u16(relay.stroke)
      .u16(relay.offset)
      .u8(relay.owner)
      .u8(low8(relay.points.size()))
      .u16(relay.age)
      .u32(relay.generation)
      .u64(relay.time)
      .points(relay.points)
      .take();
}

std::vector<std::uint8_t> encode(const roster_t& roster) {
  writer_t w{roster_head + roster.entries.size() * (roster_entry_head + name_bytes_max)};
  w.u8(version).u8(roster.flags).u8(roster.you).u8(low8(roster.entries.size()));
  w.u16(roster.hold).u16(0).u32(roster.seq);
  for (const auto& e : roster.entries) {
    // A longer name is cut at 32 bytes even inside a character; receivers tolerate the cut.
    const auto length = std::min(e.name.size(), name_bytes_max);
    w.u8(e.id).u8(e.colour).u8(e.rights).u8(e.role).u8(low8(length));
    for (std::size_t i = 0; i < length; ++i) {
      w.u8(static_cast<std::uint8_t>(e.name[i]));
    }
  }
  return w.take();
}

std::vector<std::uint8_t> encode(const clear_t& clear) {
  return {version, clear.who, clear.reason, clear.rewind};
}

std::vector<std::uint8_t> encode_mode(std::uint8_t flags) {
  return small(flags);
}

std::vector<std::uint8_t> encode_request(std::uint8_t kind) {
  return small(kind);
}

std::optional<pointer_t> parse_pointer(std::span<const std::uint8_t> bytes) {
  if (!fits(bytes, pointer_size)) {
    return std::nullopt;
  }
  pointer_t p;
  p.flags = bytes[1];
  p.seq = rd16(bytes, 2);
  p.point.x = rd16(bytes, 4);
  p.point.y = rd16(bytes, 6);
  p.generation = rd32(bytes, 8);
  p.time = rd64(bytes, 12);
  p.epoch = rd32(bytes, 20);
  return p;
}

std::optional<pointers_t> parse_pointers(std::span<const std::uint8_t> bytes) {
  if (!fits(bytes, pointers_head)) {
    return std::nullopt;
  }
  const std::size_t count = bytes[1];
  if (count == 0 || count > pointer_entries_max ||
      bytes.size() < pointers_head + pointer_entry_size * count) {
    return std::nullopt;
  }
  pointers_t p;
  p.generation = rd32(bytes, 4);
  p.entries.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto at = pointers_head + pointer_entry_size * i;
    auto& e = p.entries[i];
    e.id = bytes[at];
    e.flags = bytes[at + 1];
    e.seq = rd16(bytes, at + 2);
    e.x = rd16(bytes, at + 4);
    e.y = rd16(bytes, at + 6);
    e.time = rd64(bytes, at + 8);
  }
  return p;
}

std::optional<ink_t> parse_ink(std::span<const std::uint8_t> bytes) {
  if (!fits(bytes, ink_head)) {
    return std::nullopt;
  }
  const std::size_t count = bytes[20];
  if (count > ink_points_max || bytes.size() < ink_head + point_size * count) {
    return std::nullopt;
  }
  ink_t ink;
  ink.kind = bytes[1];
  ink.flags = bytes[2];
  ink.style = bytes[3];
  ink.stroke = rd16(bytes, 4);
  ink.offset = rd16(bytes, 6);
  ink.generation = rd32(bytes, 8);
  ink.time = rd64(bytes, 12);
  ink.epoch = rd32(bytes, 24);
  // A ping has exactly one point, a clear none; other kinds are unknown.
  if ((ink.kind == ink_kind::ping && count != 1) || (ink.kind == ink_kind::clear && count != 0) ||
      ink.kind >= ink_kind::end) {
    return std::nullopt;
  }
  ink.points = read_points(bytes, ink_head, count);
  return ink;
}

std::optional<ink_relay_t> parse_ink_relay(std::span<const std::uint8_t> bytes) {
  if (!fits(bytes, ink_relay_head)) {
    return std::nullopt;
  }
  const std::size_t count = bytes[9];
  if (count > ink_points_max || bytes.size() < ink_relay_head + point_size * count) {
    return std::nullopt;
  }
  ink_relay_t r;
  r.kind = bytes[1];
  r.flags = bytes[2];
  r.style = bytes[3];
  r.stroke = rd16(bytes, 4);
  r.offset = rd16(bytes, 6);
  r.owner = bytes[8];
  r.age = rd16(bytes, 10);
  r.generation = rd32(bytes, 12);
  r.time = rd64(bytes, 16);
  r.points = read_points(bytes, ink_relay_head, count);
  return r;
}

std::optional<roster_t> parse_roster(std::span<const std::uint8_t> bytes) {
  if (!fits(bytes, roster_head)) {
    return std::nullopt;
  }
  const std::size_t count = bytes[3];
  if (count > roster_entries_max) {
    return std::nullopt;
  }
  roster_t r;
  r.flags = bytes[1];
  r.you = bytes[2];
  r.hold = rd16(bytes, 4);
  r.seq = rd32(bytes, 8);
  r.entries.reserve(count);
  std::size_t at = roster_head;
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes.size() - at < roster_entry_head) {
      return std::nullopt;
    }
    const std::size_t length = bytes[at + 4];
    if (length > name_bytes_max || bytes.size() - at - roster_entry_head < length) {
      return std::nullopt;
    }
    roster_entry_t e;
    e.id = bytes[at];
    e.colour = bytes[at + 1];
    e.rights = bytes[at + 2];
    e.role = bytes[at + 3];
    const auto name = bytes.subspan(at + roster_entry_head, length);
    e.name.assign(name.begin(), name.end());
    r.entries.push_back(std::move(e));
    at += roster_entry_head + length;
  }
  return r;
}

std::optional<clear_t> parse_clear(std::span<const std::uint8_t> bytes) {
  if (!fits(bytes, small_size)) {
    return std::nullopt;
  }
  return clear_t{bytes[1], bytes[2], bytes[3]};
}

std::optional<std::uint8_t> parse_mode(std::span<const std::uint8_t> bytes) {
  if (!fits(bytes, small_size)) {
    return std::nullopt;
  }
  return bytes[1];
}

std::optional<std::uint8_t> parse_request(std::span<const std::uint8_t> bytes) {
  if (!fits(bytes, small_size) || bytes[1] < 1 || bytes[1] > 3) {
    return std::nullopt;
  }
  return bytes[1];
}

std::optional<std::uint16_t> ink_stroke_of(std::span<const std::uint8_t> bytes) {
  if (!fits(bytes, 6)) {
    return std::nullopt;
  }
  return rd16(bytes, 4);
}

std::uint16_t normalize(double v, double size) {
  // Written so that a NaN on either side falls to 0 and never reaches the cast.
  if (!(v > 0) || !(size > 0)) {
    return 0;
  }
  const double cell = std::floor(v / size * 65536.0);
  if (!(cell < 65535.0)) {
    return 65535;
  }
  return static_cast<std::uint16_t>(cell);
}

double denormalize(std::uint16_t w, double size) {
  return (static_cast<double>(w) + 0.5) / 65536.0 * size;
}

} // namespace coach
