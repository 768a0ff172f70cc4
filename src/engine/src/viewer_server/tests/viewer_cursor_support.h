#pragma once
// A host cursor the case scripts, for a hub of the case's own: a pointer at a fixed place
// with one small picture, or no cursor at all.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "coach_service/cursor_hub.h"
#include "guest_input/tests/guest_message_builders.h"
#include "platform/input_types.h"
#include "video/macos/cursor.h"

namespace viewer_test {

class still_cursor_t final : public platf::cursor_source_t {
public:
  std::optional<platf::cursor_position_t> position() override {
    return platf::cursor_position_t{.x = 100.0, .y = 50.0, .visible = true, .shape_seed = 7};
  }
  std::optional<platf::cursor_image_t> image() override {
    platf::cursor_image_t image;
    image.width = 4;
    image.height = 4;
    image.hot_x = 1;
    image.hot_y = 1;
    image.pixels.assign(4 * 4 * 4, 0xC0);
    return image;
  }
};

// A hub that samples often, so that a case waits little; without a source it is unavailable.
inline std::unique_ptr<cursor_channel::hub_t> cursor_hub(bool available) {
  std::unique_ptr<platf::cursor_source_t> source;
  if (available) {
    source = std::make_unique<still_cursor_t>();
  }
  return std::make_unique<cursor_channel::hub_t>(std::move(source), std::chrono::milliseconds{2});
}

// A 1920 x 1080 picture of the desktop from (0, 0) at one point per pixel.
inline input::touch_port_t plain_port() {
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

// The page's three cursor messages.
inline std::vector<std::uint8_t> capabilities_message(std::uint32_t caps,
                                                      std::uint8_t version = 1) {
  return test::msg_t{22}.u8(version).le16(0).le32(caps);
}
inline std::vector<std::uint8_t> mode_message(bool page_draws, std::uint8_t version = 1) {
  return test::msg_t{23}.u8(version).u8(page_draws ? 1 : 0).le16(0);
}
inline std::vector<std::uint8_t> shape_request_message(std::uint32_t id) {
  return test::msg_t{24}.u8(1).u8(0).le16(0).le32(id);
}

} // namespace viewer_test
