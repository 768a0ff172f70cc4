// A session's share of the cursor channel as the control handlers drive it: the link and sender
// made at alloc when the player agreed to the channel, the player's mode messages and shape
// requests reaching the sender, and what the sender queues for the player.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "coach/cursor_wire.h"
#include "guest/tallowfen_caps.h"
#include "stream/rtsp.h"
#include "stream/stream_session.h"
#include "stream/tests/control_message_support.h"

namespace {

using namespace control_test;
using queued_t = std::vector<std::pair<std::uint16_t, bytes>>;

bytes le32(std::uint32_t v) {
  return cat({le16(static_cast<std::uint16_t>(v)), le16(static_cast<std::uint16_t>(v >> 16))});
}

std::shared_ptr<stream::session_t> make_session(std::uint32_t caps) {
  rtsp_stream::launch_session_t launch;
  launch.id = 1;
  launch.stream_key = bytes(16, 0x42);
  launch.stream_iv = bytes(16, 0x01);
  launch.client_cert = "CERT-1";
  launch.client_name = "Tester";
  launch.permissions = 0x1;
  launch.agreed_caps = caps;
  stream::config_t config;
  config.video.width = 1280;
  config.video.height = 720;
  config.video.framerate = 60;
  config.video.bitrate = 10000;
  return stream::session::alloc(config, launch);
}

queued_t take_queued(stream::session_t& session) {
  std::lock_guard lock{session.outbox.mutex};
  return std::exchange(session.outbox.messages, {});
}

std::vector<std::uint16_t> types_of(const queued_t& queued) {
  std::vector<std::uint16_t> types;
  for (const auto& [type, payload] : queued) types.push_back(type);
  return types;
}

class SessionCursor : public ::testing::Test {
protected:
  void SetUp() override { stream::map_control_handlers(server_); }

  void deliver(stream::session_t& session, std::uint16_t type, const bytes& payload) {
    server_.call(type, &session,
                 std::string_view{reinterpret_cast<const char*>(payload.data()), payload.size()}, true);
  }

  stream::control_server_t server_;
};

// Mode messages in a row: valid ones set the player's choice in the session, the sender and the
// link; malformed ones change nothing.
TEST_F(SessionCursor, ModeMessagesReachTheSenderAndTheLink) {
  auto session = make_session(tallowfen::cap_cursor);
  ASSERT_TRUE(session->cursor_link);
  ASSERT_TRUE(session->cursor_sender);
  EXPECT_FALSE(session->cursor_link->client_draws()); // a member that does not draw yet
  const struct {
    const char* name;
    bytes payload;
    bool draws;
  } steps[] = {
      {"mode 1", hex("01010000"), true},
      {"mode 2", hex("01020000"), true},
      {"version 0", hex("00000000"), true},
      {"three bytes", hex("010000"), true},
      {"empty", {}, true},
      {"mode 0", hex("01000000"), false},
      {"mode 1 with more bytes, version 7", hex("0701000000FF"), true},
  };
  for (const auto& step : steps) {
    deliver(*session, 0x5642, step.payload);
    EXPECT_EQ(session->cursor_drawn_by_player, step.draws) << step.name;
    EXPECT_EQ(session->cursor_sender->client_draws(), step.draws) << step.name;
    EXPECT_EQ(session->cursor_link->client_draws(), step.draws) << step.name;
  }
  EXPECT_TRUE(take_queued(*session).empty());
}

// Without the agreed channel the session has no link or sender, and the player's cursor
// messages are taken and change nothing.
TEST_F(SessionCursor, WithoutTheChannelCursorMessagesAreIgnored) {
  auto session = make_session(tallowfen::cap_coach | tallowfen::cap_rewind);
  EXPECT_FALSE(session->cursor_link);
  EXPECT_FALSE(session->cursor_sender);
  deliver(*session, 0x5642, hex("01010000"));
  deliver(*session, 0x5643, hex("010000002A000000"));
  EXPECT_FALSE(session->cursor_drawn_by_player);
  EXPECT_TRUE(take_queued(*session).empty());
  stream::session::end_cursor(*session);
}

// The sender's messages go to the player's queue (pieces before the state that names them),
// and a valid shape request sends the pieces again; malformed requests and unknown ids do not.
TEST_F(SessionCursor, ShapeRequestsAnswerFromTheSendersShapes) {
  auto session = make_session(tallowfen::cap_cursor | tallowfen::cap_coach);
  ASSERT_TRUE(session->cursor_sender);
  deliver(*session, 0x5642, hex("01010000"));

  input::touch_port_t port;
  port.client_width = 1280;
  port.client_height = 720;
  port.logical_width = 1280;
  port.logical_height = 720;
  port.screen_width = 1280;
  port.screen_height = 720;
  session->cursor_link->set_port(port);
  cursor_channel::image_t image;
  image.width = 12;
  image.height = 20; // 960 bytes: two pieces
  image.pixels.assign(12 * 20 * 4, 0xC8);
  const auto shape = cursor_channel::make_shape(image);
  ASSERT_TRUE(shape);
  cursor_channel::sample_t sample;
  sample.position = platf::cursor_position_t{640.0, 360.0, true, 0};
  sample.shape = shape;
  sample.time = std::chrono::steady_clock::now();
  session->cursor_sender->update(sample, 0, true, false);
  const auto first = take_queued(*session);
  ASSERT_EQ(types_of(first), (std::vector<std::uint16_t>{0x5640, 0x5640, 0x5641}));
  EXPECT_EQ(first[2].second.size(), 32u);
  EXPECT_EQ(first[2].second[1], 5) << "drawn, inside";

  const auto id = le32(shape->id);
  for (const auto& request : {hex("0100000000000000"), cat({hex("00000000"), id}),
                              cat({hex("01000000"), bytes(id.begin(), id.begin() + 3)}),
                              cat({hex("01000000"), le32(shape->id + 1)})}) {
    deliver(*session, 0x5643, request);
  }
  EXPECT_TRUE(take_queued(*session).empty());
  deliver(*session, 0x5643, cat({hex("01000000"), id}));
  const auto again = take_queued(*session);
  ASSERT_EQ(types_of(again), (std::vector<std::uint16_t>{0x5640, 0x5640}));
  EXPECT_EQ(again, queued_t(first.begin(), first.begin() + 2));

  stream::session::end_cursor(*session);
  EXPECT_FALSE(session->cursor_sender);
  EXPECT_FALSE(session->cursor_link);
}

} // namespace
