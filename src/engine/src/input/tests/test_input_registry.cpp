#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "input/tests/input_test_support.h"
#include "testing/log_capture.h"

namespace {

using namespace std::chrono_literals;
using strings_t = std::vector<std::string>;

class input_registry : public test::input_fixture_t {
protected:
  // Gives the context a live virtual gamepad for the client's controller number.
  int give_gamepad(input::input_t& in, std::size_t number) {
    auto slot = input::claim_gamepad_slot();
    EXPECT_TRUE(slot);
    in.gamepads[number].id = *slot;
    return *slot;
  }

  bool registered(std::string_view key) {
    auto& state = input::retained_input_state();
    std::lock_guard lg{state.lock};
    return state.inputs.find(key) != state.inputs.end();
  }
};

TEST_F(input_registry, same_key_gives_the_same_context_and_counts_acquisitions) {
  test::log_capture_t logs;
  auto first = input::alloc(mail, "cert-a", 0x1E, "");
  auto second = input::alloc(mail, "cert-a", 0x1E, "other-device");
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->acquire_count.load(), 2u);
  EXPECT_EQ(first->device_key, "cert-a"); // an empty device key falls back to the key
  EXPECT_EQ(logs.count("Input permissions changed"), 0);
  auto third = input::alloc(mail, "cert-a", 0x0E, "");
  EXPECT_EQ(logs.count("Input permissions changed from 0x0000001E to 0x0000000E"), 1);
  EXPECT_EQ(third->acquire_count.load(), 3u);

  auto guest = input::alloc(mail, "guest:g1", 0x04, "cloud:abc");
  EXPECT_NE(guest, first);
  EXPECT_EQ(guest->device_key, "cloud:abc");
  EXPECT_EQ(guest->gamepads.size(), input::max_gamepads);
  EXPECT_EQ(guest->touch_port.client_to_capture, 1.0f);
}

TEST_F(input_registry, rebinding_moves_live_gamepads_to_the_new_mailbox) {
  auto in = make_input("cert-b");
  const int kept = give_gamepad(*in, 2);
  const int lost = give_gamepad(*in, 5);
  backend->take();

  auto new_mail = std::make_shared<safe::mail_raw_t>();
  auto queue = new_mail->queue<platf::gamepad_feedback_msg_t>(mail::gamepad_feedback);
  input::rebind_input(in, new_mail);
  EXPECT_EQ(in->feedback_queue, queue);
  EXPECT_EQ(backend->take(), (strings_t{"rebind_gamepad " + std::to_string(kept) + " as 2",
                                        "rebind_gamepad " + std::to_string(lost) + " as 5"}));

  // A gamepad that the platform cannot rebind is gone; its slot is free again.
  backend->rebind_result = -1;
  in->gamepads[2].last_state.leftTrigger = 9;
  input::alloc(new_mail, "cert-b", 0x1E, "");
  drain();
  EXPECT_EQ(in->gamepads[2].id, -1);
  EXPECT_EQ(in->gamepads[5].id, -1);
  EXPECT_EQ(in->gamepads[2].last_state.leftTrigger, 9);
  backend->take();
  in.reset();
}

TEST_F(input_registry, terminating_frees_gamepads_and_forgets_clients) {
  auto a = make_input("cert-c");
  auto b = make_input("cert-d");
  const int slot_a = give_gamepad(*a, 0);
  const int slot_b = give_gamepad(*b, 1);
  backend->take();

  input::terminate_gamepads("no-such-client");
  EXPECT_EQ(drain(), 0);
  EXPECT_TRUE(backend->take().empty());

  input::terminate_gamepads("cert-c");
  drain();
  const auto a_slot = std::to_string(slot_a);
  EXPECT_EQ(backend->take(),
            (strings_t{"pad " + a_slot + " buttons 0 lt 0 lx 0", "free_gamepad " + a_slot}));
  EXPECT_FALSE(registered("cert-c"));
  EXPECT_TRUE(registered("cert-d"));

  input::terminate_gamepads();
  drain();
  const auto b_slot = std::to_string(slot_b);
  EXPECT_EQ(backend->take(),
            (strings_t{"pad " + b_slot + " buttons 0 lt 0 lx 0", "free_gamepad " + b_slot}));
  EXPECT_FALSE(registered("cert-d"));
  input::terminate_gamepads(); // an empty registry dispatches nothing
  EXPECT_EQ(drain(), 0);
}

TEST_F(input_registry, deferred_termination_spares_a_client_that_came_back) {
  // Left and did not come back: released.
  {
    auto in = make_input("guest:gone");
    give_gamepad(*in, 0);
  }
  test::log_capture_t logs;
  input::terminate_gamepads_after("guest:gone", 0ms);
  drain();
  EXPECT_FALSE(registered("guest:gone"));
  EXPECT_TRUE(
      logs.has(info.severity, "Releasing the controllers of a session that did not come back"));
  backend->take();

  // Came back and is still there: kept.
  auto back = make_input("guest:back");
  const int slot = give_gamepad(*back, 0);
  input::terminate_gamepads_after("guest:back", 0ms);
  drain();
  EXPECT_TRUE(registered("guest:back"));

  // Came back and left again before the first timer ran: the first timer sees a changed
  // count and does nothing; the second one releases.
  back.reset();
  input::terminate_gamepads_after("guest:back", 0ms);
  input::alloc(mail, "guest:back", 0x1E, "").reset();
  drain();
  EXPECT_TRUE(registered("guest:back"));
  input::terminate_gamepads_after("guest:back", 0ms);
  drain();
  EXPECT_FALSE(registered("guest:back"));
  // The return rebinds the gamepad; the release frees it and then the context itself.
  const auto s = std::to_string(slot);
  EXPECT_EQ(backend->take(),
            (strings_t{"rebind_gamepad " + s + " as 0", "pad " + s + " buttons 0 lt 0 lx 0",
                       "free_gamepad " + s, "close_client 2"}));

  input::terminate_gamepads_after("never-seen", 0ms);
  EXPECT_FALSE(task_pool.next());
}

TEST_F(input_registry, the_host_client_gets_a_pointer_nudge_and_a_guest_none) {
  auto guest = make_input("guest:g9", 0x1E);
  EXPECT_FALSE(task_pool.next());
  auto host = make_input("cert-host", 0x3DF);
  ASSERT_TRUE(task_pool.next());
  EXPECT_GE(*task_pool.next() - std::chrono::steady_clock::now(), 50ms);
  std::this_thread::sleep_until(*task_pool.next());
  drain();
  EXPECT_EQ(backend->take(), (strings_t{"move 1,1", "move -1,-1"}));
}

// On an edge the step out is clamped: the way back is only what the pointer moved, so it ends
// where it was.
TEST_F(input_registry, the_pointer_nudge_leaves_the_pointer_where_it_was) {
  struct row_t {
    const char* name;
    std::pair<int, int> at;
    strings_t moves;
  };
  const row_t rows[] = {
      {"inside", {500, 300}, {"move 1,1", "move -1,-1"}},
      {"top left corner", {0, 0}, {"move 1,1", "move -1,-1"}},
      {"right edge", {1023, 16}, {"move 1,1", "move 0,-1"}},
      {"bottom edge", {40, 767}, {"move 1,1", "move -1,0"}},
      {"bottom right corner", {1023, 767}, {"move 1,1"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    backend->pointer = row.at;
    auto host = make_input(std::string{"cert-"} + row.name, 0x3DF);
    ASSERT_TRUE(task_pool.next());
    std::this_thread::sleep_until(*task_pool.next());
    drain();
    EXPECT_EQ(backend->take(), row.moves);
    EXPECT_EQ(backend->pointer, row.at);
  }
}

TEST_F(input_registry, shutdown_frees_retained_gamepads_and_client_devices) {
  auto in = make_input("cert-e");
  const int slot = give_gamepad(*in, 3);
  in.reset();
  backend->take();
  input::init().reset(); // a fresh handle, then its guard's shutdown
  EXPECT_FALSE(registered("cert-e"));
  const auto calls = backend->take();
  const auto s = std::to_string(slot);
  EXPECT_EQ(calls, (strings_t{"pad " + s + " buttons 0 lt 0 lx 0", "free_gamepad " + s,
                              "close_client 1"}));
}

TEST_F(input_registry, probing_reports_no_gamepad_kind_besides_auto) {
  EXPECT_TRUE(input::probe_gamepads());
}

} // namespace
