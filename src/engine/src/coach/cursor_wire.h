#pragma once
// The cursor channel's four control messages and its shapes: the host cursor's picture cut into
// pieces, its state in the frame, and the client's mode and shape request. Both sides of the
// format live here. Little-endian; pure functions, any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/input_types.h"

namespace cursor_channel {

namespace message_type {
inline constexpr std::uint16_t shape = 0x5640;
inline constexpr std::uint16_t state = 0x5641;
inline constexpr std::uint16_t mode = 0x5642;
inline constexpr std::uint16_t shape_request = 0x5643;
} // namespace message_type

inline constexpr std::uint16_t shape_side_max = 128;
inline constexpr std::size_t piece_head = 20;
inline constexpr std::size_t piece_data_max = 480;
inline constexpr std::size_t state_size = 32;

// A platform cursor picture as the capture side hands it over: pixels R, G, B, A with straight
// alpha, rows from the top, and its pixels per point. The codec keeps its own record so that it
// stays below the capture code.
struct image_t {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t hot_x = 0;
  std::int32_t hot_y = 0;
  std::vector<std::uint8_t> pixels;
  double scale = 1.0;
};

// One cursor shape; built once and shared, never changed.
struct shape_t {
  std::uint32_t id = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t hot_x = 0;
  std::uint16_t hot_y = 0;
  std::vector<std::uint8_t> pixels; // R, G, B, A, straight alpha
  double scale = 1.0;               // shape pixels per host point
};

namespace kind {
inline constexpr std::uint8_t drawn = 1;
inline constexpr std::uint8_t composited = 2;
inline constexpr std::uint8_t inside = 4;
} // namespace kind

struct state_t {
  std::uint8_t kind = 0;
  std::uint16_t seq = 0;
  std::uint32_t shape_id = 0;
  float x = 0.0f;
  float y = 0.0f;
  float shape_scale = 1.0f;
  float frame_scale = 1.0f;
  std::uint32_t input_seq = 0;
  std::uint32_t time_ms = 0;
  bool operator==(const state_t&) const = default;
};

struct frame_point_t {
  float x = 0.0f;
  float y = 0.0f;
  bool inside = false;
  float scale = 1.0f; // frame pixels per host point
};

// FNV-1a over the geometry and the pixels; never 0.
std::uint32_t shape_id(std::uint16_t width, std::uint16_t height, std::uint16_t hot_x,
                       std::uint16_t hot_y, std::span<const std::uint8_t> pixels);

// Empty when the image is unusable; images above 128 a side are box-filtered down.
std::shared_ptr<const shape_t> make_shape(const image_t& image);

// The shape messages of every piece, in piece order.
std::vector<std::vector<std::uint8_t>> encode_shape(const shape_t& shape);
std::vector<std::uint8_t> encode_state(const state_t& state);

std::optional<bool> parse_mode(std::span<const std::uint8_t> bytes);
std::optional<std::uint32_t> parse_shape_request(std::span<const std::uint8_t> bytes);

// A host position in desktop points into the port's frame.
frame_point_t to_frame(const input::touch_port_t& port, double x, double y);

} // namespace cursor_channel
