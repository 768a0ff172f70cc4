// A client's gamepad packets through the input queue: slots, guests, the back-button
// override, and the whole road to a fake broker and back as feedback.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "config/config.h"
#include "input/input_gamepad.h"
#include "input/input_pad_identity.h"
#include "ovk/runtime.h"
#include "vhid/macos/gamepad.h"
#include "vhid/tests/gamepad_test_support.h"
#include "input/tests/input_test_support.h"
#include "testing/log_capture.h"

namespace {

using namespace std::chrono_literals;
using test::packet_builder_t;

std::vector<std::uint8_t> arrival(std::uint8_t n, std::uint8_t type = 0,
                                  std::uint16_t capabilities = 0) {
  return packet_builder_t{0x55000004, 12}.u8(n).u8(type).le16(capabilities).le32(0).build();
}
std::vector<std::uint8_t> pad_touch(std::uint8_t n, std::uint8_t event, float x) {
  return packet_builder_t{0x55000005, 24}
      .u8(n)
      .u8(event)
      .zeros(2)
      .le32(5)
      .f32(x)
      .f32(0.5f)
      .f32(1.0f)
      .build();
}
std::vector<std::uint8_t> pad_motion(std::uint8_t n) {
  return packet_builder_t{0x55000006, 20}.u8(n).u8(1).zeros(2).f32(1).f32(2).f32(3).build();
}

// Records the touch records themselves too.
class touch_recording_backend_t : public test::recording_backend_t {
public:
  std::vector<platf::gamepad_touch_t> touches;
  void gamepad_touch(const platf::gamepad_touch_t& t) override {
    touches.push_back(t);
    recording_backend_t::gamepad_touch(t);
  }
};

class gamepad_input : public test::input_fixture_t {
protected:
  void SetUp() override {
    saved_ = config::input;
    config::input.controller = true;
    config::input.gamepad_driver = "";
    config::input.gamepad = "auto";
    config::input.back_button_timeout = -1ms;
    input_fixture_t::SetUp();
  }
  void TearDown() override {
    input_fixture_t::TearDown();
    config::input = saved_;
  }

  std::shared_ptr<input::input_t> client(std::string key, std::uint32_t permissions = 0x1F) {
    return input::alloc(mail, key, permissions, "device-" + key);
  }
  void send(std::shared_ptr<input::input_t>& in, std::vector<std::uint8_t> packet) {
    input::passthrough(in, std::move(packet));
    drain();
  }
  std::vector<std::string> calls_starting(std::string_view prefix) {
    std::vector<std::string> out;
    for (auto& call : backend->take()) {
      if (call.starts_with(prefix)) {
        out.push_back(call);
      }
    }
    return out;
  }

private:
  config::input_t saved_;
};

TEST_F(gamepad_input, slot_id_prefers_the_remembered_slot) {
  std::uint32_t slots = 0b1;
  EXPECT_EQ(input::alloc_id(slots, 5), 5);
  EXPECT_EQ(input::alloc_id(slots, 5), 1); // taken: lowest free
  EXPECT_EQ(input::alloc_id(slots, 40), 2);
  slots = 0xFFFF;
  EXPECT_EQ(input::alloc_id(slots, std::nullopt), -1);
}

TEST_F(gamepad_input, a_reconnecting_device_gets_its_old_slot_back) {
  auto in = client("returning");
  vpad::slot_memory().remember(vpad::device_seed("device-returning", 0), 5);
  send(in, arrival(0));
  EXPECT_EQ(in->gamepads[0].id, 5);
  EXPECT_EQ(calls_starting("alloc_gamepad"), std::vector<std::string>{"alloc_gamepad 5"});
  // Another device remembered at 5 while 5 is taken: lowest free slot.
  auto other = client("elsewhere");
  vpad::slot_memory().remember(vpad::device_seed("device-elsewhere", 0), 5);
  send(other, arrival(0));
  EXPECT_EQ(other->gamepads[0].id, 0);
}

TEST_F(gamepad_input, guests_get_two_gamepads_hosts_more_and_the_seventeenth_none) {
  auto guest = client("guest", 0x04);
  test::log_capture_t log;
  for (std::uint8_t n = 0; n < 3; ++n) {
    send(guest, arrival(n));
  }
  EXPECT_TRUE(log.contains("Guest already has 2 virtual gamepads; ignoring controller [2]"));
  EXPECT_EQ(guest->gamepads[2].id, -1);

  auto host = client("host");
  for (std::uint8_t n = 0; n < 14; ++n) {
    send(host, arrival(n));
  }
  EXPECT_GE(host->gamepads[13].id, 0);
  backend->take();
  const auto warnings = log.count_severity(warning.severity);
  send(host, arrival(14)); // all 16 slots are in use now
  EXPECT_EQ(host->gamepads[14].id, -1);
  EXPECT_TRUE(calls_starting("alloc_gamepad").empty());
  EXPECT_EQ(log.count_severity(warning.severity), warnings);
}

TEST_F(gamepad_input, state_packets_create_update_and_free) {
  auto in = client("states");
  send(in, test::controller(1, 0b10, 0x1000, 7, 100)); // mask bit set: made on the fly
  ASSERT_GE(in->gamepads[1].id, 0);
  const auto slot = in->gamepads[1].id;
  auto calls = backend->take();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], "pad " + std::to_string(slot) + " buttons 4096 lt 7 lx 100");

  send(in, test::controller(1, 0, 0x1000, 7, 100)); // mask bit clear: neutral, then free
  EXPECT_EQ(backend->take(),
            (std::vector<std::string>{"pad " + std::to_string(slot) + " buttons 0 lt 0 lx 0",
                                      "free_gamepad " + std::to_string(slot)}));
  EXPECT_EQ(in->gamepads[1].id, -1);

  test::log_capture_t log;
  send(in, test::controller(2, 0, 0, 0, 0));
  send(in, test::controller(-1, 0, 0, 0, 0));
  EXPECT_TRUE(log.contains("ControllerNumber [2] not allocated"));
  EXPECT_TRUE(log.contains("ControllerNumber out of range [-1]"));
}

TEST_F(gamepad_input, guests_never_press_guide_or_misc) {
  auto guest = client("no-guide", 0x04);
  send(guest, arrival(0));
  backend->take();
  send(guest, test::controller(0, 1, 0x200000 | 0x0400 | 0x1000, 0, 0));
  EXPECT_EQ(calls_starting("pad "),
            (std::vector<std::string>{"pad " + std::to_string(guest->gamepads[0].id) +
                                      " buttons 4096 lt 0 lx 0"}));
}

TEST_F(gamepad_input, holding_back_becomes_a_guide_press_for_hosts) {
  config::input.back_button_timeout = 0ms;
  auto in = client("back");
  send(in, arrival(0));
  backend->take();
  const auto pad = "pad " + std::to_string(in->gamepads[0].id);
  input::passthrough(in, test::controller(0, 1, 0x0020, 0, 0));
  drain(); // the packet, then the due timeout; the guide release follows as its own task
  while (in->gamepads[0].guide_release_task && task_pool.next()) {
    std::this_thread::sleep_until(*task_pool.next());
    drain();
  }
  EXPECT_EQ(
      calls_starting("pad "),
      (std::vector<std::string>{pad + " buttons 32 lt 0 lx 0", pad + " buttons 0 lt 0 lx 0",
                                pad + " buttons 1024 lt 0 lx 0", pad + " buttons 0 lt 0 lx 0"}));
  send(in, test::controller(0, 1, 0x0020 | 0x1000, 0, 0)); // still held: back stays up
  send(in, test::controller(0, 1, 0, 0, 0));
  EXPECT_EQ(calls_starting("pad "), (std::vector<std::string>{pad + " buttons 4096 lt 0 lx 0",
                                                              pad + " buttons 0 lt 0 lx 0"}));

  // Released in time: the timeout is cancelled.
  config::input.back_button_timeout = 60s;
  send(in, test::controller(0, 1, 0x0020, 0, 0));
  EXPECT_TRUE(in->gamepads[0].back_timeout_task.has_value());
  send(in, test::controller(0, 1, 0, 0, 0));
  EXPECT_FALSE(in->gamepads[0].back_timeout_task.has_value());
  EXPECT_FALSE(task_pool.next().has_value());
}

TEST_F(gamepad_input, touch_motion_and_battery_checks) {
  auto touching = std::make_shared<touch_recording_backend_t>();
  platf::set_input_backend(touching);
  auto guard = input::init(); // a handle on the new back end
  auto in = client("extensions");
  send(in, arrival(0));
  send(in, pad_touch(0, 1, -0.2f));
  ASSERT_EQ(touching->touches.size(), 1u);
  EXPECT_EQ(touching->touches[0].x, 0.0f);
  EXPECT_EQ(touching->touches[0].pressure, 1.0f);

  test::log_capture_t log;
  send(in, pad_motion(20));
  send(in, pad_motion(3));
  EXPECT_TRUE(log.contains("ControllerNumber out of range [20]"));
  EXPECT_TRUE(log.contains("ControllerNumber [3] not allocated"));
  input::terminate_gamepads();
  drain();
  guard.reset();
  platf::set_input_backend(backend);
}

// The platform gamepad table over the device library's platform back end, as the desktop
// back end holds it.
class broker_backend_t : public test::recording_backend_t {
public:
  std::unique_ptr<ovk::Runtime> runtime = ovk::Runtime::create({});
  platf::morrowdeck::gamepad_table_t table;

  int alloc_gamepad(const platf::gamepad_id_t& id, const platf::gamepad_arrival_t& arrival,
                    const platf::feedback_queue_t& queue) override {
    return platf::morrowdeck::alloc_gamepad(runtime.get(), table, id, arrival, queue);
  }
  int rebind_gamepad(const platf::gamepad_id_t& id, const platf::feedback_queue_t& q) override {
    return platf::morrowdeck::rebind_gamepad(table, id, q);
  }
  void free_gamepad(int slot) override { platf::morrowdeck::free_gamepad(table, slot); }
  void gamepad_update(int slot, const platf::gamepad_state_t& s) override {
    platf::morrowdeck::gamepad_update(table, slot, s);
  }
  void gamepad_touch(const platf::gamepad_touch_t& t) override {
    platf::morrowdeck::gamepad_touch(table, t);
  }
  void gamepad_motion(const platf::gamepad_motion_t& m) override {
    platf::morrowdeck::gamepad_motion(table, m);
  }
  void gamepad_battery(const platf::gamepad_battery_t& b) override {
    platf::morrowdeck::gamepad_battery(table, b);
  }
};

class gamepad_road : public test::broker_fixture_t {
protected:
  void SetUp() override {
    broker_fixture_t::SetUp();
    saved_ = config::input;
    config::input.controller = true;
    config::input.gamepad_driver = "";
    config::input.gamepad = "auto";
    config::input.back_button_timeout = -1ms;
    backend = std::make_shared<broker_backend_t>();
    previous_ = platf::set_input_backend(backend);
    guard_ = input::init();
    mail = std::make_shared<safe::mail_raw_t>();
    feedback = mail->queue<platf::gamepad_feedback_msg_t>(mail::gamepad_feedback);
  }
  void TearDown() override {
    input::terminate_gamepads();
    drain();
    guard_.reset();
    platf::set_input_backend(previous_);
    config::input = saved_;
    broker_fixture_t::TearDown();
  }
  void drain() {
    while (auto task = task_pool.pop()) {
      (*task)->run();
    }
  }
  void send(std::shared_ptr<input::input_t>& in, std::vector<std::uint8_t> packet) {
    input::passthrough(in, std::move(packet));
    drain();
  }
  std::vector<platf::gamepad_feedback_msg_t> wait_feedback(std::size_t count) {
    std::vector<platf::gamepad_feedback_msg_t> out;
    broker->wait_for([&] {
      while (feedback->peek()) {
        out.push_back(*feedback->pop());
      }
      return out.size() >= count;
    });
    return out;
  }

  std::shared_ptr<broker_backend_t> backend;
  safe::mail_t mail;
  platf::feedback_queue_t feedback;

private:
  config::input_t saved_;
  std::shared_ptr<platf::input_backend_t> previous_;
  std::unique_ptr<platf::deinit_t> guard_;
};

TEST_F(gamepad_road, controller_packets_reach_the_broker_and_rumble_comes_back) {
  start_broker();
  auto in = input::alloc(mail, "road", 0x1F, "road-device");
  send(in, arrival(2, 2, 0x38)); // a PlayStation pad with motion and touchpad
  const auto slot = in->gamepads[2].id;
  ASSERT_GE(slot, 0);
  const auto created = broker->created();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].family, 4u); // DualSense
  EXPECT_EQ(created[0].name, "Tallowfen (libmorrowdeck) PS5 Controller");
  EXPECT_EQ(created[0].identity,
            vpad::mac_string(vpad::mac_address(vpad::device_seed("road-device", 2))));

  auto start = wait_feedback(2);
  ASSERT_EQ(start.size(), 2u);
  EXPECT_EQ(start[0].type, platf::gamepad_feedback_e::motion_event_state);
  EXPECT_EQ(start[0].controllerNumber, 2);

  send(in, test::controller(2, 0b100, 0x1000, 255, -32768));
  auto& adapter = *backend->table.slots[static_cast<std::size_t>(slot)]->adapter;
  EXPECT_TRUE(adapter.state().buttons.test(ovk::GamepadButton::a));
  const auto reports = broker->reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), adapter.gamepad()->last_input_report());

  std::vector<std::uint8_t> rumble(49, 0); // DualSense Bluetooth output, motors only
  rumble[0] = 0x31;
  rumble[1] = 0x02;
  rumble[2] = 0x01;
  rumble[5] = 0x01;
  ASSERT_TRUE(broker->send_output(rumble));
  ASSERT_TRUE(broker->send_output(rumble)); // unchanged: filtered out
  rumble[5] = 0x02;
  ASSERT_TRUE(broker->send_output(rumble));
  auto got = wait_feedback(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, platf::gamepad_feedback_e::rumble);
  EXPECT_EQ(got[0].controllerNumber, 2);
  EXPECT_EQ(got[0].data.rumble.lowFrequency, 257);
  EXPECT_EQ(got[1].data.rumble.lowFrequency, 514);

  // The controller leaves: the broker hears the close.
  send(in, test::controller(2, 0, 0, 0, 0));
  EXPECT_TRUE(broker->wait_for([&] { return broker->closes() == 1; }));
}

TEST_F(gamepad_road, a_dead_broker_costs_one_warning_and_no_long_waits) {
  start_broker();
  set_report_timeout(300ms);
  auto in = input::alloc(mail, "dead", 0x1F, "dead-device");
  send(in, arrival(0, 1));
  ASSERT_GE(in->gamepads[0].id, 0);
  broker->set_behaviour(test::fake_gamepad_broker_t::behaviour_e::silent);
  test::log_capture_t log;
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    send(in, test::controller(0, 1, static_cast<std::uint32_t>(i & 1) << 12, 0, 0));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  EXPECT_EQ(log.count("submit libmorrowdeck gamepad state"), 1);
  EXPECT_TRUE(log.contains("macOS broker did not answer gamepad report"));

  // Gone entirely: creation fails, the slot is given back, nothing crashes.
  broker.reset();
  auto late = input::alloc(mail, "late", 0x1F, "late-device");
  send(late, arrival(0));
  EXPECT_EQ(late->gamepads[0].id, -1);
  EXPECT_TRUE(log.contains("create libmorrowdeck gamepad: installed macOS broker socket is "
                           "missing or untrusted"));
  // Packets that keep asking for the gamepad do not retry at once, nor warn again.
  for (int i = 0; i < 10; ++i) {
    send(late, test::controller(0, 1, 0, 0, 0));
  }
  EXPECT_EQ(late->gamepads[0].id, -1);
  EXPECT_EQ(log.count("create libmorrowdeck gamepad"), 1);
  // Once the pause is over and a broker is back, the controller is made.
  start_broker();
  backend->table.retry_creation_at = {};
  send(late, test::controller(0, 1, 0, 0, 0));
  EXPECT_GE(late->gamepads[0].id, 0);
}

} // namespace
