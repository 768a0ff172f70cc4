#pragma once
// The host's cursor shapes: pieces of a shape message (0x5640) assembled into complete RGBA
// images, kept in a small cache in least-recently-used order.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kestrove_player::cursor {

inline constexpr std::size_t piece_bytes = 480;   // image bytes per piece
inline constexpr std::size_t max_shapes = 64;     // complete shapes kept
inline constexpr std::size_t max_partials = 4;    // shapes being assembled
inline constexpr std::uint16_t max_side = 128;    // pixels, each side

// Immutable once complete. Pixels: width × height × 4 bytes, rows top to bottom, RGBA with
// alpha not premultiplied.
struct Shape {
  std::uint32_t id = 0;
  std::uint16_t width = 0, height = 0;
  std::uint16_t hotspot_x = 0, hotspot_y = 0;
  std::vector<std::uint8_t> pixels;
};

// One valid piece as it arrived; `data` points into the message.
struct Piece {
  std::uint16_t index = 0, count = 0;
  std::uint32_t id = 0;
  std::uint16_t width = 0, height = 0;
  std::uint16_t hotspot_x = 0, hotspot_y = 0;
  std::span<const std::uint8_t> data;
};

// Nothing for a message that breaks a rule of the piece layout.
std::optional<Piece> parse_piece(std::span<const std::uint8_t> message);

struct Partial {
  std::uint32_t id = 0;
  std::uint16_t width = 0, height = 0;
  std::uint16_t hotspot_x = 0, hotspot_y = 0;
  std::vector<std::uint8_t> pixels;
  std::uint16_t count = 0;
  std::vector<bool> received;
  std::uint16_t received_count = 0;
};

class ShapeCache {
public:
  // The shape this piece completed, if any.
  std::shared_ptr<const Shape> add(const Piece& piece);
  // The shape, now the most recently used; null when not cached.
  std::shared_ptr<const Shape> get(std::uint32_t id);
  bool has(std::uint32_t id) const;
  bool has_partial(std::uint32_t id) const;
  std::size_t shape_count() const { return shapes_.size(); }
  std::size_t partial_count() const { return partials_.size(); }
  void clear();

private:
  std::deque<std::shared_ptr<const Shape>> shapes_; // oldest first
  std::deque<Partial> partials_;                    // in order of arrival
};

} // namespace kestrove_player::cursor
