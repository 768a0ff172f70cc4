#pragma once
// The coach's eight control messages between the engine and each participant: pointers, ink,
// clears, rosters, the participant's mode and its drawing request. Both sides of the format
// live here, so the engine and any participant build and read the same bytes. Little-endian;
// pure functions, any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace coach {

namespace message_type {
inline constexpr std::uint16_t roster = 0x5660;
inline constexpr std::uint16_t pointer = 0x5661;
inline constexpr std::uint16_t pointers = 0x5662;
inline constexpr std::uint16_t ink = 0x5663;
inline constexpr std::uint16_t ink_relay = 0x5664;
inline constexpr std::uint16_t clear = 0x5665;
inline constexpr std::uint16_t mode = 0x5666;
inline constexpr std::uint16_t request = 0x5667;
} // namespace message_type

// The most a message carries; encoders trust their callers to stay within them.
inline constexpr std::size_t pointer_entries_max = 16;
inline constexpr std::size_t ink_points_max = 32;
inline constexpr std::size_t roster_entries_max = 32;
inline constexpr std::size_t name_bytes_max = 32;

// Participant id 0 is the host; 255 in a clear's `who` means everyone.
inline constexpr std::uint8_t host_id = 0;
inline constexpr std::uint8_t everyone_id = 255;

// A position across a picture, each axis normalised to 0..65535.
struct point_t {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  bool operator==(const point_t&) const = default;
};

// A participant's own pointer.
struct pointer_t {
  std::uint8_t flags = 0; // bit 0 shown, bit 1 over a rewind moment
  std::uint16_t seq = 0;
  point_t point;
  std::uint32_t generation = 0;
  std::uint64_t time = 0;
  std::uint32_t epoch = 0;
  bool operator==(const pointer_t&) const = default;
};

// Someone's pointer as one receiver sees it.
struct pointer_entry_t {
  std::uint8_t id = 0;
  std::uint8_t flags = 0; // bit 0 shown, 1 rewind, 2 clamped, 3 host cursor, 4 idle
  std::uint16_t seq = 0;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint64_t time = 0;
  bool operator==(const pointer_entry_t&) const = default;
};

struct pointers_t {
  std::uint32_t generation = 0;
  std::vector<pointer_entry_t> entries;
  bool operator==(const pointers_t&) const = default;
};

// The kinds of an ink message and of its relay.
namespace ink_kind {
inline constexpr std::uint8_t stroke = 0; // a piece of a stroke
inline constexpr std::uint8_t ping = 1;   // one point that fades
inline constexpr std::uint8_t clear = 2;  // a clear of the sender's own marks (never relayed)
inline constexpr std::uint8_t end = 3;    // the first kind no reader knows
} // namespace ink_kind

// A piece of a participant's stroke, a ping or a clear of its own marks (ink_kind).
struct ink_t {
  std::uint8_t kind = 0;
  std::uint8_t flags = 0; // bit 0 begins, bit 1 ends, bit 2 over a rewind moment
  std::uint8_t style = 0;
  std::uint16_t stroke = 0;
  std::uint16_t offset = 0;
  std::uint32_t generation = 0;
  std::uint64_t time = 0;
  std::uint32_t epoch = 0;
  std::vector<point_t> points;
  bool operator==(const ink_t&) const = default;
};

// A piece of someone else's stroke or ping, mapped for its receiver.
struct ink_relay_t {
  std::uint8_t kind = 0;
  std::uint8_t flags = 0; // bit 0 begins, 1 ends, 2 rewind, 3 gap before the first point
  std::uint8_t style = 0;
  std::uint16_t stroke = 0;
  std::uint16_t offset = 0;
  std::uint8_t owner = 0;
  std::uint16_t age = 0; // 100 ms units, for replayed finished strokes
  std::uint32_t generation = 0;
  std::uint64_t time = 0;
  std::vector<point_t> points;
  bool operator==(const ink_relay_t&) const = default;
};

struct roster_entry_t {
  std::uint8_t id = 0;
  std::uint8_t colour = 0;
  std::uint8_t rights = 0; // bit 0 point, 1 draw, 2 sees marks, 3 asks to draw
  std::uint8_t role = 0;   // 0 host, 1 owner, 2 friend, 3 guest
  std::string name;        // UTF-8; only its first 32 bytes are sent
  bool operator==(const roster_entry_t&) const = default;
};

struct roster_t {
  std::uint8_t flags = 0;
  std::uint8_t you = 0;
  std::uint16_t hold = 0; // 100 ms units; 0 keeps marks until cleared
  std::uint32_t seq = 0;
  std::vector<roster_entry_t> entries;
  bool operator==(const roster_t&) const = default;
};

struct clear_t {
  std::uint8_t who = 0;
  std::uint8_t reason = 0;
  std::uint8_t rewind = 0;
  bool operator==(const clear_t&) const = default;
};

// Counts come from the vector sizes, written as their low 8 bits.
std::vector<std::uint8_t> encode(const pointer_t& pointer);
std::vector<std::uint8_t> encode(const pointers_t& pointers);
std::vector<std::uint8_t> encode(const ink_t& ink);
std::vector<std::uint8_t> encode(const ink_relay_t& relay);
std::vector<std::uint8_t> encode(const roster_t& roster);
std::vector<std::uint8_t> encode(const clear_t& clear);
std::vector<std::uint8_t> encode_mode(std::uint8_t flags);
std::vector<std::uint8_t> encode_request(std::uint8_t kind);

// Empty when the bytes are rejected; bytes beyond a message are ignored.
std::optional<pointer_t> parse_pointer(std::span<const std::uint8_t> bytes);
std::optional<pointers_t> parse_pointers(std::span<const std::uint8_t> bytes);
std::optional<ink_t> parse_ink(std::span<const std::uint8_t> bytes);
std::optional<ink_relay_t> parse_ink_relay(std::span<const std::uint8_t> bytes);
std::optional<roster_t> parse_roster(std::span<const std::uint8_t> bytes);
std::optional<clear_t> parse_clear(std::span<const std::uint8_t> bytes);
// The mode's flags byte: bit 0 sees marks, bit 1 pointing, bit 2 a tool is selected.
std::optional<std::uint8_t> parse_mode(std::span<const std::uint8_t> bytes);
// The request's kind, 1 to 3 (each asks for drawing rights).
std::optional<std::uint8_t> parse_request(std::span<const std::uint8_t> bytes);

// The stroke an ink message still names when it fails to parse, so its stroke can be ended.
std::optional<std::uint16_t> ink_stroke_of(std::span<const std::uint8_t> bytes);

// v across size to 0..65535; 0 for v <= 0, size <= 0 or not a number.
std::uint16_t normalize(double v, double size);
// The centre of cell w across size.
double denormalize(std::uint16_t w, double size);

} // namespace coach
