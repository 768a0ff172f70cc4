// A player's controllers over a real stream: a paired player launches over HTTPS, runs the
// RTSP handshake and connects the control channel (Debian's reliable-UDP library); its
// controller packets, sealed as a player seals input on a plaintext control stream, become
// virtual gamepads in a stand-in gamepad broker on a private socket, with the input reports
// checked byte by byte; the broker's output reports come back to the player as rumble,
// trigger-rumble, motion-state and light control messages.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "config/config.h"
#include "stream/tests/control_message_support.h"
#include "core/crypto.h"
#include "reference_enet.h"
#include "core/globals.h"
#include "input/input.h"
#include "testing/kept_creds.h"
#include "testing/log_capture.h"
#include "gamestream/tests/nvhttp_launch_support.h"
#include "ovk/macos/gamepad_broker_client.h"
#include "vhid/macos/morrowdeck_input.h"
#include "gamestream/tests/stream_launch_support.h"
#include "stream/tests/stream_test_support.h"
#include "fake_gamepad_broker.h"
#include "system_broker_place.h"

namespace {

using namespace stream_test;
using namespace control_test;
namespace broker_client = ovk::detail::macos_broker;

// What play() asks for in /launch: the control key and rikeyid 1 as the first input IV.
const bytes control_key = hex("00112233445566778899aabbccddeeff");
const bytes first_iv = hex("00000001 00000000 00000000 00000000");

// Control message types the host sends for gamepad feedback.
constexpr std::uint16_t rumble = 0x010B;
constexpr std::uint16_t trigger_rumble = 0x5500;
constexpr std::uint16_t motion_state = 0x5501;
constexpr std::uint16_t rgb_led = 0x5502;

const crypto::creds_t& gamepad_player_creds() {
  static const crypto::creds_t creds = test::kept_creds("deck");
  return creds;
}

// Input packets as the player builds them: big-endian length, little-endian type, body.
bytes arrival(std::uint8_t number, std::uint8_t type, std::uint16_t capabilities) {
  return cat({be32(12), hex("04000055"), bytes{number, type}, le16(capabilities), bytes(4, 0)});
}

struct pad_state_t {
  std::uint32_t buttons = 0;
  std::uint8_t lt = 0, rt = 0;
  std::int16_t lx = 0, ly = 0, rx = 0, ry = 0;
};

bytes controller(std::int16_t number, std::uint16_t active_mask, const pad_state_t& s) {
  const auto s16 = [](std::int16_t v) { return le16(static_cast<std::uint16_t>(v)); };
  return cat({be32(30), hex("0C000000"), hex("1A00"), s16(number), le16(active_mask), hex("1400"),
              le16(static_cast<std::uint16_t>(s.buttons)), bytes{s.lt, s.rt}, s16(s.lx), s16(s.ly),
              s16(s.rx), s16(s.ry), hex("9C00"), le16(static_cast<std::uint16_t>(s.buttons >> 16)),
              hex("5500")});
}

class GamepadOverControl : public launch_fixture_t {
protected:
  void SetUp() override {
    std::string why;
    if (!enet_reference::available(&why)) {
      GTEST_SKIP() << "Debian's reliable-UDP library is not usable: " << why;
    }
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the gamepad broker client trusts only a socket owned by the superuser";
    }
    config_fixture_t::SetUp();
    launch_test::reset();
    config::webrtc.hosting_enabled = false;
    config::stream.lan_encryption_mode = 0;
    config::stream.wan_encryption_mode = 0;
    // The player sends no pings; the session must outlive a slow run under the sanitizers.
    config::stream.ping_timeout = std::chrono::milliseconds{120000};
    saved_input_ = config::input;
    config::input.controller = true;
    config::input.gamepad = "auto";
    config::input.back_button_timeout = std::chrono::milliseconds{-1};
    // The desktop back end's keyboard and mouse must not reach a real X server.
    ::unsetenv("DISPLAY");

    // The broker on a private socket, the client pointed at it with limits that a run under
    // the sanitizers cannot exceed; then the input side as the engine starts it.
    saved_broker_ = broker_client::settings();
    auto settings = saved_broker_;
    settings.socket_path = path("broker.sock");
    settings.send_timeout = std::chrono::seconds{5};
    settings.create_timeout = std::chrono::seconds{10};
    settings.report_timeout = std::chrono::seconds{10};
    broker_client::set_settings(settings);
    broker_ = std::make_unique<test::fake_gamepad_broker_t>(settings.socket_path);
    platf::macos::install_desktop_input_backend();
    input_guard_ = input::init();
    started_ = true;

    start_host(gamepad_player_creds());
  }

  void TearDown() override {
    stop_host();
    if (!started_) {
      return;
    }
    input::terminate_gamepads();
    input_guard_.reset();
    platf::set_input_backend(nullptr);
    broker_.reset();
    broker_client::set_settings(saved_broker_);
    config::input = saved_input_;
  }

  void send_input(const bytes& packet) {
    const auto message = input_.seal(packet);
    ASSERT_EQ(client_->send(0, 0, message.data(), message.size(), enet_reference::flag_reliable),
              0);
    client_->flush();
  }

  // Services the player's side, keeping every gamepad feedback message, until `done` holds.
  template <class Pred> bool receive_until(Pred done) {
    return wait_for([&] {
      enet_reference::event_t event;
      while (client_->service(event, 5) > 0) {
        if (event.kind != enet_reference::event_kind_e::receive) {
          continue;
        }
        if (const auto m = parse_plain(event.payload)) {
          if (m->type == rumble || (m->type >= trigger_rumble && m->type <= rgb_led)) {
            feedback_.push_back(*m);
          }
        }
      }
      return done();
    });
  }

  // Waits for the message of `type` with exactly `payload` among the feedback received.
  bool receive_feedback(std::uint16_t type, const bytes& payload) {
    return receive_until([&] {
      for (const auto& m : feedback_) {
        if (m.type == type && m.payload == payload) {
          return true;
        }
      }
      return false;
    });
  }

  bool created(std::size_t count) {
    return broker_->wait_for([&] { return broker_->created().size() == count; });
  }

  test::log_capture_t logs_;
  launch_test::lease_holder_t lease_;
  std::unique_ptr<test::fake_gamepad_broker_t> broker_;
  std::unique_ptr<enet_reference::host_t> client_;
  legacy_input_t input_{control_key, first_iv};
  std::vector<plain_message_t> feedback_;

private:
  bool started_ = false;
  config::input_t saved_input_;
  broker_client::Settings saved_broker_;
  std::unique_ptr<platf::deinit_t> input_guard_;
};

TEST_F(GamepadOverControl, ControllersReachTheBrokerAndFeedbackReachesThePlayer) {
  client_ = play(logs_);
  ASSERT_TRUE(client_);

  // A PlayStation controller with motion sensors, touchpad and light bar becomes a DualSense,
  // which asks the player for both motion sensors at 100 Hz.
  send_input(arrival(0, 2, 0x02 | 0x08 | 0x10 | 0x20 | 0x80));
  ASSERT_TRUE(created(1));
  {
    const auto pad = broker_->created()[0];
    EXPECT_EQ(pad.family, 4u);
    EXPECT_EQ(pad.vendor_id, 0x054Cu);
    EXPECT_EQ(pad.product_id, 0x0CE6u);
  }
  EXPECT_TRUE(receive_feedback(motion_state, hex("0000 6400 01")));
  EXPECT_TRUE(receive_feedback(motion_state, hex("0000 6400 02")));

  // The game drives both motors and the light bar (Bluetooth output report, no check value).
  bytes output(49, 0);
  output[0] = 0x31;
  output[1] = 0x02;
  output[2] = 0x01; // motors
  output[3] = 0x04; // light bar
  output[4] = 0x20; // weak motor
  output[5] = 0x80; // strong motor
  output[46] = 0x11;
  output[47] = 0x22;
  output[48] = 0x33;
  ASSERT_TRUE(broker_->send_output(output));
  EXPECT_TRUE(receive_feedback(rumble, hex("EEFF C000 0000 8080 2020")));
  EXPECT_TRUE(receive_feedback(rgb_led, hex("0000 112233")));

  // An Xbox controller with trigger motors becomes an Xbox Series pad, carried to the broker
  // as the Bluetooth model.
  send_input(arrival(1, 1, 0x01 | 0x02 | 0x04));
  ASSERT_TRUE(created(2));
  {
    const auto pad = broker_->created()[1];
    EXPECT_EQ(pad.family, 3u);
    EXPECT_EQ(pad.vendor_id, 0x045Eu);
    EXPECT_EQ(pad.product_id, 0x0B13u);
  }
  // Both controllers' state, each in its own multi-controller packet with both marked active.
  pad_state_t ds;
  ds.buttons = 0x1000 | 0x8000 | 0x0008 | 0x0100 | 0x0010; // A, Y, right, LB, start
  ds.lt = 0xFF;
  ds.rt = 0x40;
  ds.lx = -32768;
  ds.ly = 32767;
  ds.rx = 32767;
  ds.ry = -32768;
  send_input(controller(0, 0b11, ds));
  pad_state_t xb;
  xb.buttons = 0x2000 | 0x0200 | 0x0020 | 0x0002; // B, RB, back, down
  xb.rt = 0xFF;
  xb.lx = 32767;
  xb.ly = -32768;
  xb.rx = -32768;
  xb.ry = 32767;
  send_input(controller(1, 0b11, xb));

  // DualSense over Bluetooth: sticks as bytes (y grows downwards), triggers, then cross and
  // triangle with the hat at east, L1, both triggers' digital bits and options.
  EXPECT_TRUE(broker_->wait_for(
      [&] { return test::has_report(broker_->reports(), "3100 00 00 FF FF FF 40 .. A2 2D 00"); }));
  // The Xbox pad's Bluetooth report: 16-bit sticks (y grows downwards), 10-bit triggers, the
  // hat at south, then B, RB and view.
  EXPECT_TRUE(broker_->wait_for(
      [&] { return test::has_report(broker_->reports(), "01 FFFF FFFF 0000 0000 0000 FF03 05 62 00"); }));
  // Impulse triggers at 100 % and 50 %, the motors off. Sent once the pad took a report, so
  // the engine listens to it; the newest broker connection is this pad's.
  ASSERT_TRUE(broker_->send_output(hex("03 0F 64 32 00 00 FF 00 00")));
  EXPECT_TRUE(receive_feedback(trigger_rumble, hex("0100 FFFF 0080")));
  EXPECT_TRUE(receive_feedback(rumble, hex("EEFF C000 0100 0000 0000")));
  EXPECT_EQ(broker_->closes(), 0);
}

// A controller the player unplugs is removed from the broker at once; the rest stay while the
// game runs, also after the player leaves (a player who comes back finds them), and go when
// the stream is cancelled.
TEST_F(GamepadOverControl, UnpluggedAndCancelledGamepadsLeaveTheBroker) {
  client_ = play(logs_);
  ASSERT_TRUE(client_);
  send_input(arrival(0, 1, 0x03));
  send_input(arrival(1, 1, 0x03));
  ASSERT_TRUE(created(2));

  send_input(controller(1, 0b01, {}));
  EXPECT_TRUE(broker_->wait_for([&] { return broker_->closes() == 1; }));

  client_->disconnect(0, 0);
  client_->flush();
  ASSERT_TRUE(wait_for([&] { return logs_.contains("Session ended"); }));
  // Everything the session's end handed to the input worker has run once a later task has.
  auto marker = std::make_shared<std::atomic<bool>>(false);
  task_pool.push([marker] { *marker = true; });
  ASSERT_TRUE(wait_for([&] { return marker->load(); }));
  EXPECT_EQ(broker_->closes(), 1);

  const auto cancel = get("/cancel");
  EXPECT_EQ(cancel.first, CURLE_OK);
  EXPECT_TRUE(broker_->wait_for([&] { return broker_->closes() == 2; }));
  EXPECT_EQ(broker_->created().size(), 2u);
}

} // namespace
