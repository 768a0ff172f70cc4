#include "cursor_fixture.h"

#include <bit>
#include <cstring>

namespace cursor_test {

namespace {

std::uint16_t u16(const bytes_t& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

std::uint32_t u32(const bytes_t& b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

} // namespace

std::optional<platf::cursor_position_t> fake_source_t::position() {
  std::lock_guard lock{script->mutex};
  ++script->position_reads;
  return script->position;
}

std::optional<platf::cursor_image_t> fake_source_t::image() {
  std::lock_guard lock{script->mutex};
  ++script->image_reads;
  return script->image;
}

platf::cursor_image_t picture(std::uint8_t seed, std::int32_t w, std::int32_t h, double scale) {
  platf::cursor_image_t image;
  image.width = w;
  image.height = h;
  image.hot_x = 1;
  image.hot_y = 1;
  image.scale = scale;
  image.pixels.resize(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    image.pixels[i] = static_cast<std::uint8_t>(seed * 7 + i);
  }
  return image;
}

std::shared_ptr<const cursor_channel::shape_t> shape(std::uint8_t seed, std::int32_t side) {
  const auto p = picture(seed, side, side);
  cursor_channel::image_t image{p.width, p.height, p.hot_x, p.hot_y, p.pixels, p.scale};
  return cursor_channel::make_shape(image);
}

input::touch_port_t plain_port() {
  input::touch_port_t port;
  port.client_width = 1920;
  port.client_height = 1080;
  port.logical_width = 1920;
  port.logical_height = 1080;
  port.desktop_width = 1920;
  port.desktop_height = 1080;
  port.client_to_capture = 1.0f;
  port.pixels_per_point = 1.0f;
  return port;
}

cursor_channel::state_t read_state(const bytes_t& bytes) {
  EXPECT_EQ(bytes.size(), 32u);
  EXPECT_EQ(bytes.at(0), 1);
  cursor_channel::state_t s;
  s.kind = bytes.at(1);
  s.seq = u16(bytes, 2);
  s.shape_id = u32(bytes, 4);
  s.x = std::bit_cast<float>(u32(bytes, 8));
  s.y = std::bit_cast<float>(u32(bytes, 12));
  s.shape_scale = std::bit_cast<float>(u32(bytes, 16));
  s.frame_scale = std::bit_cast<float>(u32(bytes, 20));
  s.input_seq = u32(bytes, 24);
  s.time_ms = u32(bytes, 28);
  return s;
}

piece_t read_piece(const bytes_t& bytes) {
  EXPECT_GE(bytes.size(), 20u);
  EXPECT_EQ(bytes.at(0), 1);
  piece_t p;
  p.index = u16(bytes, 2);
  p.count = u16(bytes, 4);
  p.id = u32(bytes, 8);
  p.width = u16(bytes, 12);
  p.height = u16(bytes, 14);
  p.hot_x = u16(bytes, 16);
  p.hot_y = u16(bytes, 18);
  p.pixels.assign(bytes.begin() + 20, bytes.end());
  return p;
}

cursor_channel::sample_t sender_rig_t::at(double x, double y,
                                          std::shared_ptr<const cursor_channel::shape_t> with,
                                          bool visible) {
  cursor_channel::sample_t sample;
  sample.position = platf::cursor_position_t{x, y, visible, 0};
  sample.shape = std::move(with);
  return sample;
}

void sender_rig_t::feed(const cursor_channel::sample_t& sample, std::chrono::nanoseconds step,
                        bool display_cursor, bool paused, std::uint32_t input_seq) {
  auto timed = sample;
  timed.time = now;
  sender.update(timed, input_seq, display_cursor, paused);
  now += step;
}

std::vector<message_t> sender_rig_t::take() {
  auto out = std::move(sent);
  sent.clear();
  return out;
}

std::vector<cursor_channel::state_t> sender_rig_t::take_states() {
  std::vector<cursor_channel::state_t> states;
  for (const auto& m : take()) {
    if (m.type == cursor_channel::message_type::state) {
      states.push_back(read_state(m.bytes));
    }
  }
  return states;
}

std::vector<std::uint32_t> sender_rig_t::take_shapes() {
  std::vector<std::uint32_t> ids;
  std::optional<piece_t> run;
  std::uint16_t next = 0;
  for (const auto& m : take()) {
    if (m.type != cursor_channel::message_type::shape) {
      EXPECT_FALSE(run) << "a state inside a run of pieces";
      continue;
    }
    const auto p = read_piece(m.bytes);
    if (p.index == 0) {
      EXPECT_FALSE(run) << "a shape begun before the last one ended";
      run = p;
    } else {
      EXPECT_TRUE(run && run->id == p.id && run->count == p.count && p.index == next)
          << "a piece out of its run";
    }
    next = static_cast<std::uint16_t>(p.index + 1);
    if (p.index + 1 == p.count) {
      ids.push_back(p.id);
      run.reset();
    }
  }
  EXPECT_FALSE(run) << "an unfinished shape";
  return ids;
}

} // namespace cursor_test
