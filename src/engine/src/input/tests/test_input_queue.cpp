#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/tests/input_test_support.h"
#include "testing/log_capture.h"

namespace {

using strings_t = std::vector<std::string>;

class input_queue : public test::input_fixture_t {};

TEST_F(input_queue, golden_packets_reach_the_platform_with_their_fields) {
  auto in = make_input("player");
  using bytes_t = std::vector<std::uint8_t>;
  input::passthrough(in, bytes_t{0, 0, 0, 0x0A, 0x03, 0, 0, 0, 0x80, 0x41, 0x00, 0x11, 0, 0});
  input::passthrough(in, bytes_t{0, 0, 0, 0x0A, 0x04, 0, 0, 0, 0x80, 0x41, 0x00, 0x01, 0, 0});
  input::passthrough(in, bytes_t{0, 0, 0, 0x08, 0x07, 0, 0, 0, 0xFF, 0xFE, 0x00, 0x03});
  input::passthrough(in, bytes_t{0, 0, 0, 0x05, 0x08, 0, 0, 0, 0x03});
  input::passthrough(in, bytes_t{0, 0, 0, 0x0A, 0x0A, 0, 0, 0, 0xFF, 0x88, 0xFF, 0x88, 0, 0});
  input::passthrough(in, bytes_t{0, 0, 0, 0x06, 0x01, 0, 0, 0x55, 0x00, 0x78});
  input::passthrough(in, bytes_t{0, 0, 0, 0x06, 0x17, 0, 0, 0, 'h', 'i'});
  input::passthrough(in, bytes_t{0, 0, 0, 0x05, 0x09, 0, 0, 0, 0x03});
  drain();
  EXPECT_EQ(backend->take(),
            (strings_t{"key 16 down flags 128", "key 65 down flags 128 fifth",
                       "key 16 up flags 128", "key 65 up flags 128 fifth", "move -2,3",
                       "button 3 down", "scroll -120", "hscroll 120", "text hi", "button 3 up"}));
}

TEST_F(input_queue, forty_moves_merge_into_two_calls_at_the_i16_limit) {
  auto in = make_input("player");
  for (int i = 0; i < 40; ++i) {
    input::passthrough(in, test::rel_move(1000, 0));
  }
  EXPECT_EQ(drain(), 1);
  EXPECT_EQ(backend->take(), (strings_t{"move 32000,0", "move 8000,0"}));
}

TEST_F(input_queue, a_key_stops_the_merge_and_order_is_kept) {
  auto in = make_input("player");
  input::passthrough(in, test::rel_move(5, 0));
  input::passthrough(in, test::key(true, 0x41));
  input::passthrough(in, test::rel_move(0, 7));
  drain();
  EXPECT_EQ(backend->take(), (strings_t{"move 5,0", "key 65 down flags 0", "move 0,7"}));
}

TEST_F(input_queue, touch_of_one_pointer_folds_past_another_pointer) {
  auto in = make_input("player");
  test::log_capture_t logs;
  input::passthrough(in, test::touch(3, 1, 0.1f, 0.1f));
  input::passthrough(in, test::touch(3, 2, 0.2f, 0.2f));
  input::passthrough(in, test::touch(3, 1, 0.3f, 0.3f));
  drain();
  // Each injected packet is rendered once: pointer 1 at its last position, then pointer 2.
  std::vector<std::string> touches;
  for (const auto& record : logs.snapshot()) {
    if (record.message.starts_with("--begin touch packet--")) {
      touches.push_back(record.message);
    }
  }
  ASSERT_EQ(touches.size(), 2u);
  EXPECT_NE(touches[0].find("pointerId [00000001]\nx [0.3]"), std::string::npos);
  EXPECT_NE(touches[1].find("pointerId [00000002]\nx [0.2]"), std::string::npos);
}

TEST_F(input_queue, controller_states_merge_until_the_pad_mask_changes) {
  auto in = make_input("player");
  auto slot = input::claim_gamepad_slot();
  ASSERT_TRUE(slot);
  in->gamepads[0].id = *slot;
  input::passthrough(in, test::controller(0, 1, 0, 10, 100));
  input::passthrough(in, test::controller(0, 1, 0, 20, 200));
  input::passthrough(in, test::controller(0, 3, 0, 30, 300));
  input::passthrough(in, test::controller(0, 3, 0x1000, 30, 300));
  drain();
  const auto s = std::to_string(*slot);
  EXPECT_EQ(backend->take(), (strings_t{"pad " + s + " buttons 0 lt 20 lx 200",
                                        "pad " + s + " buttons 0 lt 30 lx 300",
                                        "pad " + s + " buttons 4096 lt 30 lx 300"}));
}

TEST_F(input_queue, stale_guest_packets_drop_except_releases) {
  auto in = make_input("guest:g1");
  // Held before the source changed, so that the releases have something to release.
  const auto old_generation = input::guest_source_generation();
  // A relatively pointing client: its left release is not held back for a right click.
  input::passthrough(in, test::rel_move(0, 0), old_generation);
  input::passthrough(in, test::key(true, 0x42), old_generation);
  input::passthrough(in, test::button(true, 1), old_generation);
  drain();
  backend->take();

  input::passthrough(in, test::key(true, 0x41), old_generation);
  input::passthrough(in, test::button(true, 2), old_generation);
  input::passthrough(in, test::key(false, 0x42), old_generation);
  input::passthrough(in, test::button(false, 1), old_generation);
  input::advance_guest_source_generation();
  input::passthrough(in, test::rel_move(1, 1), input::guest_source_generation());
  drain();
  EXPECT_EQ(backend->take(), (strings_t{"key 66 up flags 0", "button 1 up", "move 1,1"}));
}

TEST_F(input_queue, scoped_and_unscoped_packets_never_merge) {
  auto in = make_input("guest:g2");
  input::passthrough(in, test::rel_move(1, 0));
  input::passthrough(in, test::rel_move(2, 0), input::guest_source_generation());
  input::passthrough(in, test::rel_move(4, 0));
  drain();
  EXPECT_EQ(backend->take(), (strings_t{"move 1,0", "move 2,0", "move 4,0"}));
  EXPECT_FALSE(in->scoped_packet);
}

TEST_F(input_queue, a_task_injects_at_most_32_and_reschedules_once) {
  auto in = make_input("player");
  for (int i = 0; i < 100; ++i) {
    input::passthrough(in, test::key(i % 2 == 0, 0x41));
  }
  ASSERT_TRUE(run_one());
  EXPECT_EQ(backend->take().size(), 32u);
  // Arrivals while draining join the queue without a second task.
  input::passthrough(in, test::key(true, 0x43));
  EXPECT_EQ(drain(), 3); // rounds of 32, 32 and 5
  EXPECT_EQ(backend->take().size(), 69u);
  std::lock_guard lg{in->input_queue_lock};
  EXPECT_FALSE(in->input_task_scheduled);
  EXPECT_TRUE(in->input_queue.empty());
}

TEST_F(input_queue, generation_zero_and_malformed_packets_queue_nothing) {
  auto in = make_input("player");
  test::log_capture_t logs;
  input::passthrough(in, test::rel_move(1, 1), 0);
  input::passthrough(in, std::vector<std::uint8_t>(7, 0));
  auto oversized = test::rel_move(1, 1);
  oversized[3] = 9;
  oversized.push_back(0);
  input::passthrough(in, std::move(oversized));
  auto huge = test::rel_move(1, 1);
  huge[0] = 0xFF;
  input::passthrough(in, std::move(huge));
  EXPECT_EQ(drain(), 0);
  EXPECT_TRUE(backend->take().empty());
  EXPECT_TRUE(logs.has(warning.severity, "Dropping malformed input packet with actual size [7]"));
  EXPECT_TRUE(logs.has(warning.severity,
                       "Dropping malformed input packet type [00000007] with declared payload "
                       "size [9] and actual size [13]"));
  EXPECT_TRUE(logs.has(warning.severity,
                       "Dropping malformed input packet type [00000007] with declared payload "
                       "size [4278190088] and actual size [12]"));
}

TEST_F(input_queue, markers_record_the_injected_sequence) {
  auto in = make_input("player");
  const auto before = std::chrono::steady_clock::now();
  auto marker = input_seq::make_marker(41);
  input::passthrough(in, std::vector<std::uint8_t>(marker.begin(), marker.end()));
  drain();
  EXPECT_EQ(input::injected_seq(in, std::chrono::steady_clock::now()), 41u);
  // Before every noted marker: none of the player's input was in yet.
  EXPECT_EQ(input::injected_seq(in, before - std::chrono::seconds(1)), 0u);
  EXPECT_FALSE(input::injected_seq(nullptr, std::chrono::steady_clock::now()));
}

TEST_F(input_queue, permissions_gate_injection_and_losing_one_releases_held_input) {
  auto in = make_input("guest:g3", 0x04); // gamepad only
  input::passthrough(in, test::rel_move(1, 1));
  input::passthrough(in, test::key(true, 0x41));
  drain();
  EXPECT_TRUE(backend->take().empty());

  test::log_capture_t logs;
  input::set_permissions(in, 0x18); // keyboard and mouse
  input::passthrough(in, test::key(true, 0x41, 0x80));
  input::passthrough(in, test::button(true, 1));
  drain();
  backend->take();
  input::set_permissions(in, 0x100 | 0x04); // a lone overlay bit is dropped
  drain();
  EXPECT_EQ(in->permissions.load(), 0x04u);
  EXPECT_EQ(backend->take(), (strings_t{"key 65 up flags 128", "button 1 up"}));
  EXPECT_TRUE(logs.has(info.severity, "Input permissions changed from 0x00000004 to 0x00000018"));
  EXPECT_TRUE(logs.has(info.severity, "Input permissions changed from 0x00000018 to 0x00000004"));
}

TEST_F(input_queue, reset_releases_keys_buttons_and_neutralises_gamepads) {
  auto in = make_input("player");
  auto slot = input::claim_gamepad_slot();
  ASSERT_TRUE(slot);
  in->gamepads[1].id = *slot;
  input::passthrough(in, test::key(true, 0x41));
  input::passthrough(in, test::button(true, 3));
  input::passthrough(in, test::controller(1, 2, 0x1000, 0, 0));
  drain();
  backend->take();
  input::reset(in);
  drain();
  const auto s = std::to_string(*slot);
  EXPECT_EQ(backend->take(),
            (strings_t{"button 3 up", "key 65 up flags 0", "pad " + s + " buttons 0 lt 0 lx 0",
                       "pad_touch " + s + " 0"}));
}

} // namespace
