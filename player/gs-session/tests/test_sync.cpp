#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "gs_session/sync.h"

using namespace std::chrono_literals;
using gs_session::sync::Event;

TEST(Event, WaitBlocksUntilSetAndLeavesTheFlagSet) {
  Event event;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      event.wait();
      ++woken;
    });
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(woken.load(), 0);
  event.set();
  for (auto& t : waiters) {
    t.join();
  }
  EXPECT_EQ(woken.load(), 3);
  event.wait(); // still set: returns at once
}

TEST(Event, ResetClearsAndWaitAndResetConsumesOneSet) {
  Event event;
  event.set();
  event.wait_and_reset();
  std::atomic<bool> done{false};
  std::thread waiter{[&] {
    event.wait();
    done = true;
  }};
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done.load());
  event.set();
  waiter.join();
  EXPECT_TRUE(done.load());

  event.reset();
  std::thread again{[&] { event.wait_and_reset(); }};
  std::this_thread::sleep_for(20ms);
  event.set();
  again.join();
}
