// Host input priority: the rule, the setting and its bounds, the status, the monitor's
// contract (driven here by a scripted monitor, since this platform has none), the release
// of guests' held input when priority engages, and the engine's virtual device paths.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "config/config.h"
#include "input/host_input_monitor.h"
#include "input/input_confinement.h"
#include "input/input_host_priority.h"
#include "input/tests/input_test_support.h"
#include "testing/log_capture.h"

namespace {

using namespace std::chrono_literals;
using strings_t = std::vector<std::string>;
using steady = std::chrono::steady_clock;

constexpr std::uint32_t guest_word = 0x1E;
constexpr std::uint32_t host_word = 0x1F;

// A physical input whose hold outlasts any test.
steady::time_point far_ahead() {
  return steady::now() + 1h;
}

// Stands in for a platform's monitor: the test fires its callback.
class scripted_monitor_t : public host_input_monitor::monitor_t {
public:
  host_input_monitor::callback_t callback;
  std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);

  std::unique_ptr<platf::deinit_t> start(host_input_monitor::callback_t cb) override {
    callback = std::move(cb);
    struct guard_t : platf::deinit_t {
      std::shared_ptr<std::atomic<bool>> stopped;
      explicit guard_t(std::shared_ptr<std::atomic<bool>> s) : stopped{std::move(s)} {}
      ~guard_t() override { *stopped = true; }
    };
    return std::make_unique<guard_t>(stopped);
  }
};

void reset_priority_state() {
  auto& state = input::host_priority_state();
  state.enabled = true;
  state.hold = 1000;
  state.last_physical_input = input::host_priority_state_t::never;
}

class host_priority : public test::input_fixture_t {
protected:
  void SetUp() override {
    saved_ = config::input;
    config::input.key_repeat_delay = 0ms;
    config::input.host_priority = true;
    config::input.host_priority_hold_ms = 1000;
    monitor = std::make_shared<scripted_monitor_t>();
    previous_monitor_ = host_input_monitor::set_monitor(monitor);
    reset_priority_state();
    input_fixture_t::SetUp(); // input::init starts the monitor
  }
  void TearDown() override {
    input_fixture_t::TearDown();
    EXPECT_TRUE(*monitor->stopped); // the guard went with the input side
    host_input_monitor::set_monitor(previous_monitor_);
    reset_priority_state();
    config::input = saved_;
  }

  // The platform calls so far, without the nudge a host client's arrival may send.
  strings_t calls() {
    strings_t out;
    for (auto& call : backend->take()) {
      if (call != "move 1,1" && call != "move -1,-1") {
        out.push_back(std::move(call));
      }
    }
    return out;
  }

  std::shared_ptr<scripted_monitor_t> monitor;

private:
  config::input_t saved_;
  std::shared_ptr<host_input_monitor::monitor_t> previous_monitor_;
};

TEST(host_priority_rule, blocks_guests_within_the_hold_only) {
  const auto now = steady::now();
  struct case_t {
    bool enabled;
    std::uint32_t word;
    std::optional<steady::time_point> last;
    bool blocks;
  };
  for (const auto& c : {
           case_t{true, 0x10, std::nullopt, false},
           case_t{true, 0x10, now - 999ms, true},
           case_t{true, 0x10, now - 1000ms, false},
           case_t{true, 0x11, now - 1ms, false}, // the host's own client
           case_t{false, 0x10, now - 1ms, false},
       }) {
    EXPECT_EQ(input::host_priority_blocks(c.enabled, c.word, c.last, now, 1000ms), c.blocks)
        << c.enabled << ' ' << c.word;
  }
}

TEST_F(host_priority, holds_are_bounded_and_a_rejected_one_changes_nothing) {
  test::log_capture_t log;
  struct case_t {
    bool enabled;
    std::int32_t hold;
    bool extended;
    bool accepted;
  };
  for (const auto& c : {
           case_t{true, 3000, false, true},
           case_t{true, 3001, false, false},
           case_t{true, 5000, true, true},
           case_t{true, 5001, true, false},
           case_t{true, 0, true, false},
           case_t{true, -5, false, false},
           case_t{true, 1, false, true},
       }) {
    const auto before = input::host_priority_status();
    EXPECT_EQ(input::set_host_priority(c.enabled, c.hold, c.extended), c.accepted) << c.hold;
    EXPECT_EQ(input::host_priority_status().hold, c.accepted ? c.hold : before.hold);
  }
  EXPECT_EQ(log.count("Host input priority"), 3); // one line per accepted setting

  EXPECT_TRUE(input::set_host_priority(false, 500, false));
  const auto status = input::host_priority_status();
  EXPECT_FALSE(status.enabled);
  EXPECT_FALSE(status.engaged);
  EXPECT_EQ(status.hold, 500);
  EXPECT_EQ(log.count_exact(::info.severity, "Host input priority disabled with a hold of 500ms"),
            1);
}

TEST_F(host_priority, the_monitor_engages_priority_and_guests_let_go_at_once) {
  ASSERT_TRUE(host_input_monitor::supported());
  ASSERT_TRUE(monitor->callback);
  auto guest = make_input("guest:g1", guest_word);
  auto host = make_input("player", host_word);
  input::passthrough(guest, test::key(true, 0x41));
  input::passthrough(guest, test::button(true, 1));
  drain();
  input::passthrough(host, test::key(true, 0x43));
  drain();
  calls();

  test::log_capture_t log;
  monitor->callback(); // the host's own keyboard
  drain();
  EXPECT_EQ(calls(), (strings_t{"key 65 up flags 0", "button 1 up"}));
  EXPECT_EQ(log.count_exact(::debug.severity, "Host input priority engaged"), 1);
  const auto last = input::last_physical_host_input();
  ASSERT_TRUE(last);
  EXPECT_TRUE(input::host_priority_engaged(*last + 999ms));
  EXPECT_FALSE(input::host_priority_engaged(*last + 1000ms));

  // More input within the hold extends it; nothing new is released or logged.
  monitor->callback();
  drain();
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(log.count("Host input priority engaged"), 1);
  EXPECT_EQ(host->pressed_keys.size(), 1u); // the host's own client keeps its key
}

TEST_F(host_priority, inputs_within_the_hold_engage_once_and_the_hold_runs_from_the_last) {
  test::log_capture_t log;
  const auto t0 = steady::now();
  input::record_physical_host_input(t0);
  input::record_physical_host_input(t0 + 200ms);
  EXPECT_EQ(log.count("Host input priority engaged"), 1);
  EXPECT_EQ(input::last_physical_host_input(), t0 + 200ms);
  EXPECT_TRUE(input::host_priority_engaged(t0 + 1199ms));
  EXPECT_FALSE(input::host_priority_engaged(t0 + 1200ms));
  // After a quiet spell longer than the hold, it engages again.
  input::record_physical_host_input(t0 + 1300ms);
  EXPECT_EQ(log.count("Host input priority engaged"), 2);

  // Switched off: input is noted but neither logged nor released.
  EXPECT_TRUE(input::set_host_priority(false, 1000, false));
  input::record_physical_host_input(t0 + 5000ms);
  EXPECT_EQ(log.count("Host input priority engaged"), 2);
  EXPECT_EQ(input::last_physical_host_input(), t0 + 5000ms);
  EXPECT_FALSE(input::host_priority_engaged(t0 + 5001ms));
}

TEST_F(host_priority, guests_are_held_back_while_engaged_and_switching_on_releases) {
  auto guest = make_input("guest:g1", guest_word);
  auto host = make_input("player", host_word);
  input::record_physical_host_input(far_ahead());
  EXPECT_TRUE(input::host_priority_status().engaged);
  EXPECT_TRUE(input::host_input_blocks(*guest));
  EXPECT_TRUE(input::host_priority_blocks_desktop(*guest));
  EXPECT_FALSE(input::host_input_blocks(*host));
  const auto state = input::guest_control_state(*guest);
  EXPECT_EQ(state.reason, 5);
  EXPECT_TRUE(state.blocked);
  EXPECT_FALSE(input::guest_control_state(*host).blocked);

  input::passthrough(guest, test::key(true, 0x41));
  input::passthrough(guest, test::button(true, 1));
  input::passthrough(guest, test::scroll(120));
  drain();
  input::passthrough(host, test::key(true, 0x43));
  drain();
  EXPECT_EQ(calls(), (strings_t{"key 67 down flags 0"}));

  // Off: guests reach the host again.
  ASSERT_TRUE(input::set_host_priority(false, 1000, false));
  EXPECT_FALSE(input::host_input_blocks(*guest));
  input::passthrough(guest, test::key(true, 0x41));
  drain();
  EXPECT_EQ(calls(), (strings_t{"key 65 down flags 0"}));
  // On again within the hold of the last input: engaged, and held keys go at once.
  ASSERT_TRUE(input::set_host_priority(true, 1000, false));
  EXPECT_EQ(calls(), (strings_t{"key 65 up flags 0"}));
  EXPECT_TRUE(input::host_priority_status().engaged);
}

TEST_F(host_priority, without_a_monitor_priority_is_unavailable_but_settable) {
  host_input_monitor::set_monitor(nullptr);
  EXPECT_FALSE(host_input_monitor::supported());
  EXPECT_FALSE(host_input_monitor::start([] {}));
  test::log_capture_t log;
  config::input.host_priority_hold_ms = 4000;
  EXPECT_FALSE(input::start_host_priority());
  EXPECT_EQ(log.count_exact(::info.severity, "Host input priority is unavailable on this platform"),
            1);
  // A hold above 3000 from the configuration stands.
  EXPECT_EQ(input::host_priority_status().hold, 4000);
  EXPECT_TRUE(input::host_priority_status().enabled);
  config::input.host_priority = false;
  EXPECT_FALSE(input::start_host_priority());
  EXPECT_EQ(log.count("unavailable"), 1);
  EXPECT_FALSE(input::host_priority_status().enabled);
}

TEST(host_input_monitor_paths, the_engines_virtual_devices_are_recognised) {
  struct case_t {
    const char* path;
    bool engines;
  };
  for (const auto& c : {
           case_t{R"(HID\VID_1209&PID_0003\7&1a2b)", true},
           case_t{R"(hid\vid_1209&pid_0003\7&1a2b)", true},
           case_t{"vid_1209&pid_0001", true},
           case_t{"VID_1209&PID_0006", true},
           case_t{"VID_1209&PID_0000", false},
           case_t{"VID_1209&PID_0007", false},
           case_t{"VID_1209&PID_00G1", false},
           case_t{"VID_1209&PID_000", false}, // fewer than four digits follow
           case_t{"VID_045E&PID_0003", false},
           case_t{"PID_0003", false},
           case_t{"", false},
       }) {
    EXPECT_EQ(host_input_monitor::is_brindlow_virtual_device(c.path), c.engines) << c.path;
  }
  EXPECT_EQ(host_input_monitor::hex_id_after("xVID_abCDy", "VID_"), 0xABCD);
  EXPECT_FALSE(host_input_monitor::hex_id_after("VID_12", "VID_"));
  // The first marker counts, even when a later one would read.
  EXPECT_FALSE(host_input_monitor::hex_id_after("VID_XYZW VID_1209", "VID_"));
}

} // namespace
