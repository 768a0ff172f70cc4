#pragma once
// The cursor channel under test: a platform cursor the case scripts, a sender whose messages
// are kept and read back field by field, and the frames the cursor is mapped into.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "coach_service/cursor_hub.h"
#include "coach_service/cursor_sender.h"

namespace cursor_test {

using namespace std::chrono_literals;
using bytes_t = std::vector<std::uint8_t>;
using time_point_t = std::chrono::steady_clock::time_point;

// What the fake source reports; shared between the case and the hub that owns the source.
struct cursor_script_t {
  std::mutex mutex;
  std::optional<platf::cursor_position_t> position;
  std::optional<platf::cursor_image_t> image;
  int position_reads = 0;
  int image_reads = 0;
};

class fake_source_t final : public platf::cursor_source_t {
public:
  explicit fake_source_t(std::shared_ptr<cursor_script_t> script) : script{std::move(script)} {}
  std::optional<platf::cursor_position_t> position() override;
  std::optional<platf::cursor_image_t> image() override;

private:
  std::shared_ptr<cursor_script_t> script;
};

// A w x h cursor picture whose pixels depend on `seed`, so different seeds give different ids.
platf::cursor_image_t picture(std::uint8_t seed, std::int32_t w = 4, std::int32_t h = 4,
                              double scale = 2.0);
std::shared_ptr<const cursor_channel::shape_t> shape(std::uint8_t seed, std::int32_t side = 4);

// A 1920 x 1080 frame showing the desktop from (0, 0) at one point per frame pixel.
input::touch_port_t plain_port();

// The fields of a message as a client reads them, parsed apart from the encoder.
struct piece_t {
  std::uint16_t index = 0;
  std::uint16_t count = 0;
  std::uint32_t id = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t hot_x = 0;
  std::uint16_t hot_y = 0;
  bytes_t pixels;
};
cursor_channel::state_t read_state(const bytes_t& bytes);
piece_t read_piece(const bytes_t& bytes);

struct message_t {
  std::uint16_t type = 0;
  bytes_t bytes;
};

// One sender on a link (or none), fed samples at a scripted time.
struct sender_rig_t {
  explicit sender_rig_t(
      std::shared_ptr<cursor_channel::link_t> with = std::make_shared<cursor_channel::link_t>())
      : link{std::move(with)} {}

  std::shared_ptr<cursor_channel::link_t> link;
  std::vector<message_t> sent;
  cursor_channel::sender_t sender{link, [this](std::uint16_t type, bytes_t bytes) {
                                    sent.push_back({type, std::move(bytes)});
                                  }};
  time_point_t now = time_point_t{} + 1000s;

  // A sample with the pointer at (x, y) and the given shape; its time is set when fed.
  static cursor_channel::sample_t
  at(double x, double y, std::shared_ptr<const cursor_channel::shape_t> with, bool visible = true);
  // Feeds one sample at `now` and advances `now` by `step`.
  void feed(const cursor_channel::sample_t& sample, std::chrono::nanoseconds step = 8ms,
            bool display_cursor = true, bool paused = false, std::uint32_t input_seq = 0);

  // The messages sent since the last take, and they leave `sent`.
  std::vector<message_t> take();
  std::vector<cursor_channel::state_t> take_states();
  // Ids of every shape sent as a complete run of pieces since the last take; fails on a
  // broken run. States are dropped.
  std::vector<std::uint32_t> take_shapes();
};

class cursor_sender_test : public ::testing::Test, protected sender_rig_t {};

} // namespace cursor_test
