#pragma once
// A recording platform input back end, packet builders, and a fixture that runs the input
// side against them with the task pool drained by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/globals.h"
#include "input/input_context.h"
#include "platform/input_interface.h"

namespace test {

// Every platform call as one line of text, in call order.
class recording_backend_t : public platf::input_backend_t {
public:
  std::vector<std::string> calls;
  int next_client = 1;
  int rebind_result = 0;

  std::uint64_t open_client() override { return static_cast<std::uint64_t>(next_client++); }
  void close_client(std::uint64_t client) override { add("close_client ", client); }
  // The pointer, where a case sets one: relative moves stop at the edges of a 1024x768
  // display, as the platform's do.
  std::optional<std::pair<int, int>> pointer;

  void move_mouse(int dx, int dy) override {
    add("move ", dx, ',', dy);
    if (pointer) {
      *pointer = {std::clamp(pointer->first + dx, 0, 1023),
                  std::clamp(pointer->second + dy, 0, 767)};
    }
  }
  std::optional<std::pair<double, double>> mouse_location() override {
    if (!pointer) {
      return std::nullopt;
    }
    return std::pair<double, double>{pointer->first, pointer->second};
  }
  void move_mouse(const platf::touch_port_t&, int dx, int dy) override {
    add("move_port ", dx, ',', dy);
  }
  void abs_mouse(const platf::touch_port_t&, float x, float y) override { add("abs ", x, ',', y); }
  void button_mouse(int button, bool release) override {
    add("button ", button, release ? " up" : " down");
  }
  void scroll(int distance) override { add("scroll ", distance); }
  void hscroll(int distance) override { add("hscroll ", distance); }
  void keyboard_update(std::uint16_t key, bool release, std::uint8_t flags, bool fifth) override {
    add("key ", key, release ? " up" : " down", " flags ", int{flags}, fifth ? " fifth" : "");
  }
  void unicode(const char* utf8, int size) override { add("text ", std::string(utf8, size)); }
  void touch_update(std::uint64_t client, const platf::touch_port_t&,
                    const platf::touch_input_t& t) override {
    add("touch ", client, ' ', t.pointerId);
  }
  void pen_update(std::uint64_t client, const platf::touch_port_t&,
                  const platf::pen_input_t&) override {
    add("pen ", client);
  }
  int alloc_gamepad(const platf::gamepad_id_t& id, const platf::gamepad_arrival_t&,
                    const platf::feedback_queue_t&) override {
    add("alloc_gamepad ", id.slot);
    return 0;
  }
  int rebind_gamepad(const platf::gamepad_id_t& id, const platf::feedback_queue_t& q) override {
    add("rebind_gamepad ", id.slot, " as ", int{id.controllerNumber}, q ? "" : " no queue");
    return rebind_result;
  }
  void free_gamepad(int slot) override { add("free_gamepad ", slot); }
  void gamepad_update(int slot, const platf::gamepad_state_t& s) override {
    add("pad ", slot, " buttons ", s.buttonFlags, " lt ", int{s.leftTrigger}, " lx ", s.leftStickX);
  }
  void gamepad_touch(const platf::gamepad_touch_t& t) override {
    add("pad_touch ", t.id.slot, ' ', t.pointerId);
  }
  void gamepad_motion(const platf::gamepad_motion_t& m) override {
    add("pad_motion ", m.id.slot, ' ', int{m.motionType}, ' ', m.x);
  }
  void gamepad_battery(const platf::gamepad_battery_t& b) override {
    add("pad_battery ", b.id.slot, ' ', int{b.batteryState}, ' ', int{b.batteryPercentage});
  }
  void refresh_keyboard() override { add("refresh_keyboard"); }
  void refresh_mouse() override { add("refresh_mouse"); }

  std::vector<std::string> take() {
    std::lock_guard lg{mutex_};
    return std::exchange(calls, {});
  }

private:
  template <class... Args> void add(const Args&... args) {
    std::ostringstream out;
    (out << ... << args);
    std::lock_guard lg{mutex_};
    calls.push_back(out.str());
  }
  std::mutex mutex_;
};

// --- Packet builders ---------------------------------------------------------------------

class packet_builder_t {
public:
  // The header with the size that the type needs (or the one given).
  packet_builder_t(std::uint32_t type, std::uint32_t size) {
    be32(size);
    le32(type);
  }
  packet_builder_t& u8(std::uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  packet_builder_t& le16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  packet_builder_t& be16(std::uint16_t v) { return u8(v >> 8).u8(v & 0xFF); }
  packet_builder_t& le32(std::uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
  packet_builder_t& be32(std::uint32_t v) { return be16(v >> 16).be16(v & 0xFFFF); }
  packet_builder_t& f32(float v) { return le32(std::bit_cast<std::uint32_t>(v)); }
  packet_builder_t& zeros(std::size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
  }
  std::vector<std::uint8_t> build() const { return bytes_; }

private:
  std::vector<std::uint8_t> bytes_;
};

inline std::vector<std::uint8_t> rel_move(std::int16_t dx, std::int16_t dy) {
  return packet_builder_t{7, 8}
      .be16(static_cast<std::uint16_t>(dx))
      .be16(static_cast<std::uint16_t>(dy))
      .build();
}
inline std::vector<std::uint8_t> key(bool down, std::uint8_t vk, std::uint8_t flags = 0,
                                     std::uint8_t modifiers = 0) {
  return packet_builder_t{down ? 3u : 4u, 10}.u8(flags).le16(vk).u8(modifiers).zeros(2).build();
}
inline std::vector<std::uint8_t> button(bool down, std::uint8_t b) {
  return packet_builder_t{down ? 8u : 9u, 5}.u8(b).build();
}
inline std::vector<std::uint8_t> scroll(std::int16_t amount) {
  return packet_builder_t{10, 10}
      .be16(static_cast<std::uint16_t>(amount))
      .be16(static_cast<std::uint16_t>(amount))
      .zeros(2)
      .build();
}
// Horizontal scroll; positive is to the right.
inline std::vector<std::uint8_t> hscroll(std::int16_t amount) {
  return packet_builder_t{0x55000001, 6}.be16(static_cast<std::uint16_t>(amount)).build();
}
inline std::vector<std::uint8_t> controller(std::int16_t number, std::uint16_t mask,
                                            std::uint32_t buttons, std::uint8_t lt,
                                            std::int16_t lx) {
  return packet_builder_t{12, 30}
      .zeros(2)
      .le16(static_cast<std::uint16_t>(number))
      .le16(mask)
      .zeros(2)
      .le16(buttons & 0xFFFF)
      .u8(lt)
      .u8(0)
      .le16(static_cast<std::uint16_t>(lx))
      .zeros(6)
      .zeros(2)
      .le16(buttons >> 16)
      .zeros(2)
      .build();
}
inline std::vector<std::uint8_t> touch(std::uint8_t event, std::uint32_t pointer, float x,
                                       float y) {
  return packet_builder_t{0x55000002, 32}
      .u8(event)
      .u8(0)
      .le16(0xFFFF)
      .le32(pointer)
      .f32(x)
      .f32(y)
      .f32(0.5f)
      .f32(0.0f)
      .f32(0.0f)
      .build();
}

// Installs a recording back end and a fresh input side; the task pool is not started, so
// the test runs queued tasks itself.
class input_fixture_t : public ::testing::Test {
protected:
  void SetUp() override {
    backend = std::make_shared<recording_backend_t>();
    previous_ = platf::set_input_backend(backend);
    guard_ = input::init();
    mail = std::make_shared<safe::mail_raw_t>();
  }

  void TearDown() override {
    input::terminate_gamepads();
    drain();
    guard_.reset();
    platf::set_input_backend(previous_);
    // Leave no delayed task behind for the next test.
    while (auto task = pop_any()) {
      (*task)->run();
    }
  }

  // Runs every task that is due now, including those the tasks push.
  int drain() {
    int ran = 0;
    while (auto task = task_pool.pop()) {
      (*task)->run();
      ++ran;
    }
    return ran;
  }

  // Runs exactly one due task; false when none is due.
  bool run_one() {
    if (auto task = task_pool.pop()) {
      (*task)->run();
      return true;
    }
    return false;
  }

  std::shared_ptr<input::input_t> make_input(std::string key, std::uint32_t permissions = 0x1E) {
    return input::alloc(mail, std::move(key), permissions, "");
  }

  std::shared_ptr<recording_backend_t> backend;
  safe::mail_t mail;

private:
  // A delayed task, waiting for its deadline.
  std::optional<task_pool_util::TaskPool::__task> pop_any() {
    for (;;) {
      if (auto task = task_pool.pop()) {
        return task;
      }
      if (!task_pool.next()) {
        return std::nullopt;
      }
      std::this_thread::sleep_until(*task_pool.next());
    }
  }

  std::shared_ptr<platf::input_backend_t> previous_;
  std::unique_ptr<platf::deinit_t> guard_;
};

} // namespace test
