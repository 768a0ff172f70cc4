// The cursor channel's byte layouts, shape building and frame mapping.
#include "coach/cursor_wire.h"

#include <algorithm>
#include <bit>

#include "core/byte_order.h"

namespace cursor_channel {

namespace {

namespace bo = byte_order;

constexpr std::uint8_t version = 1;

void fnv(std::uint32_t& h, std::uint8_t b) {
  h ^= b;
  h *= 0x01000193u;
}

void fnv16(std::uint32_t& h, std::uint16_t v) {
  fnv(h, static_cast<std::uint8_t>(v & 0xFF));
  fnv(h, static_cast<std::uint8_t>(v >> 8));
}

std::int64_t ceil_div(std::int64_t a, std::int64_t b) {
  return (a + b - 1) / b;
}

std::uint16_t clamp_hot(std::int32_t hot, std::int64_t f, std::uint16_t side) {
  const std::int64_t reduced = hot / f; // truncates towards zero
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(reduced, 0, side - 1));
}

// Each shape pixel is the alpha-weighted mean of its f x f source box (cut at the edges).
std::vector<std::uint8_t> box_filter(const image_t& image, std::int64_t f, std::uint16_t width,
                                     std::uint16_t height) {
  std::vector<std::uint8_t> out(std::size_t{width} * height * 4, 0);
  const std::int64_t src_w = image.width;
  const std::int64_t src_h = image.height;
  const std::uint8_t* src = image.pixels.data();
  std::vector<std::uint64_t> sums(std::size_t{width} * 4);
  for (std::int64_t i = 0; i < height; ++i) {
    std::fill(sums.begin(), sums.end(), 0);
    const std::int64_t row_end = std::min((i + 1) * f, src_h);
    for (std::int64_t r = i * f; r < row_end; ++r) {
      const std::uint8_t* p = src + r * src_w * 4;
      for (std::int64_t j = 0; j < width; ++j) {
        std::uint64_t* s = &sums[static_cast<std::size_t>(j) * 4];
        const std::int64_t col_end = std::min((j + 1) * f, src_w);
        for (std::int64_t c = j * f; c < col_end; ++c, p += 4) {
          const std::uint32_t a = p[3];
          s[0] += p[0] * a;
          s[1] += p[1] * a;
          s[2] += p[2] * a;
          s[3] += a;
        }
      }
    }
    const std::int64_t rows = row_end - i * f;
    for (std::int64_t j = 0; j < width; ++j) {
      const std::uint64_t* s = &sums[static_cast<std::size_t>(j) * 4];
      const std::uint64_t a = s[3];
      if (a == 0) {
        continue;
      }
      const std::int64_t cols = std::min((j + 1) * f, src_w) - j * f;
      std::uint8_t* o = &out[(static_cast<std::size_t>(i) * width + static_cast<std::size_t>(j)) * 4];
      o[0] = static_cast<std::uint8_t>(s[0] / a);
      o[1] = static_cast<std::uint8_t>(s[1] / a);
      o[2] = static_cast<std::uint8_t>(s[2] / a);
      o[3] = static_cast<std::uint8_t>(a / static_cast<std::uint64_t>(rows * cols));
    }
  }
  return out;
}

} // namespace

std::uint32_t shape_id(std::uint16_t width, std::uint16_t height, std::uint16_t hot_x,
                       std::uint16_t hot_y, std::span<const std::uint8_t> pixels) {
  std::uint32_t h = 0x811C9DC5u;
  fnv16(h, width);
  fnv16(h, height);
  fnv16(h, hot_x);
  fnv16(h, hot_y);
  for (const auto b : pixels) {
    fnv(h, b);
  }
  return h <= 1 ? 1 : h;
}

std::shared_ptr<const shape_t> make_shape(const image_t& image) {
  if (image.width < 1 || image.height < 1 || !(image.scale > 0.0)) {
    return {};
  }
  const std::int64_t w = image.width;
  const std::int64_t h = image.height;
  if (image.pixels.size() != static_cast<std::uint64_t>(w * h * 4)) {
    return {};
  }
  const std::int64_t f = std::max(ceil_div(w, shape_side_max), ceil_div(h, shape_side_max));
  auto shape = std::make_shared<shape_t>();
  shape->width = static_cast<std::uint16_t>(ceil_div(w, f));
  shape->height = static_cast<std::uint16_t>(ceil_div(h, f));
  shape->hot_x = clamp_hot(image.hot_x, f, shape->width);
  shape->hot_y = clamp_hot(image.hot_y, f, shape->height);
  shape->scale = image.scale / static_cast<double>(f);
  shape->pixels = f == 1 ? image.pixels : box_filter(image, f, shape->width, shape->height);
  shape->id = shape_id(shape->width, shape->height, shape->hot_x, shape->hot_y, shape->pixels);
  return shape;
}

std::vector<std::vector<std::uint8_t>> encode_shape(const shape_t& shape) {
  const std::size_t total = shape.pixels.size();
  const std::size_t pieces = std::max<std::size_t>(1, (total + piece_data_max - 1) / piece_data_max);
  std::vector<std::vector<std::uint8_t>> out;
  out.reserve(pieces);
  for (std::size_t k = 0; k < pieces; ++k) {
    const std::size_t from = std::min(total, k * piece_data_max);
    const std::size_t n = std::min(piece_data_max, total - from);
    std::vector<std::uint8_t> m(piece_head + n, 0);
    m[0] = version;
    bo::store_le<std::uint16_t>(&m[2], static_cast<std::uint16_t>(k));
    bo::store_le<std::uint16_t>(&m[4], static_cast<std::uint16_t>(pieces));
    bo::store_le<std::uint32_t>(&m[8], shape.id);
    bo::store_le<std::uint16_t>(&m[12], shape.width);
    bo::store_le<std::uint16_t>(&m[14], shape.height);
    bo::store_le<std::uint16_t>(&m[16], shape.hot_x);
    bo::store_le<std::uint16_t>(&m[18], shape.hot_y);
    std::copy_n(shape.pixels.begin() + static_cast<std::ptrdiff_t>(from), n, m.begin() + piece_head);
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<std::uint8_t> encode_state(const state_t& state) {
  std::vector<std::uint8_t> m(state_size, 0);
  m[0] = version;
  m[1] = state.kind;
  bo::store_le<std::uint16_t>(&m[2], state.seq);
  bo::store_le<std::uint32_t>(&m[4], state.shape_id);
  bo::store_le<std::uint32_t>(&m[8], std::bit_cast<std::uint32_t>(state.x));
  bo::store_le<std::uint32_t>(&m[12], std::bit_cast<std::uint32_t>(state.y));
  bo::store_le<std::uint32_t>(&m[16], std::bit_cast<std::uint32_t>(state.shape_scale));
  bo::store_le<std::uint32_t>(&m[20], std::bit_cast<std::uint32_t>(state.frame_scale));
  bo::store_le<std::uint32_t>(&m[24], state.input_seq);
  bo::store_le<std::uint32_t>(&m[28], state.time_ms);
  return m;
}

std::optional<bool> parse_mode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4 || bytes[0] == 0 || bytes[1] > 1) {
    return std::nullopt;
  }
  return bytes[1] == 1;
}

std::optional<std::uint32_t> parse_shape_request(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8 || bytes[0] == 0) {
    return std::nullopt;
  }
  const auto id = bo::load_le<std::uint32_t>(bytes.data() + 4);
  if (id == 0) {
    return std::nullopt;
  }
  return id;
}

frame_point_t to_frame(const input::touch_port_t& port, double x, double y) {
  if (port.client_width < 1 || port.client_height < 1 || !(port.client_to_capture > 0.0f) ||
      !(port.pixels_per_point > 0.0f)) {
    return {};
  }
  const double k = port.pixels_per_point;
  const double s = port.client_to_capture;
  const double fx = (x - port.origin_x) * k / s + port.letterbox_x;
  const double fy = (y - port.origin_y) * k / s + port.letterbox_y;
  const double w = port.client_width;
  const double h = port.client_height;
  const double pad_x = port.letterbox_x;
  const double pad_y = port.letterbox_y;
  frame_point_t out;
  out.x = static_cast<float>(fx / w);
  out.y = static_cast<float>(fy / h);
  out.inside = pad_x <= fx && fx < w - pad_x && pad_y <= fy && fy < h - pad_y;
  out.scale = static_cast<float>(k / s);
  return out;
}

} // namespace cursor_channel
