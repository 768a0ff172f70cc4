#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

#include "forced_exit.h"
#include "core/thread_pool.h"

using namespace std::literals;

namespace {
bool wait_until(const std::atomic_bool& flag, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!flag && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  return flag;
}
} // namespace

TEST(forced_exit, fires_after_its_delay) {
  std::atomic_bool fired{false};
  lifetime::forced_exit_t watchdog{[&] { fired = true; }};
  auto start = std::chrono::steady_clock::now();
  watchdog.arm(100ms);
  ASSERT_TRUE(wait_until(fired, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

TEST(forced_exit, earliest_deadline_counts) {
  std::atomic_bool fired{false};
  lifetime::forced_exit_t watchdog{[&] { fired = true; }};
  watchdog.arm(1h);
  watchdog.arm(50ms);
  EXPECT_TRUE(wait_until(fired, 10s));
}

TEST(forced_exit, disarm_drops_a_deadline_not_yet_passed) {
  std::atomic_bool fired{false};
  lifetime::forced_exit_t watchdog{[&] { fired = true; }};
  watchdog.arm(200ms);
  watchdog.disarm();
  watchdog.arm(10ms); // ignored once disarmed
  std::this_thread::sleep_for(400ms);
  EXPECT_FALSE(fired);
}

// The hang the watchdog guards against may be a task stuck on the task pool's only
// worker: the watchdog must fire regardless.
TEST(forced_exit, fires_while_the_task_pool_worker_is_stuck) {
  thread_pool_util::ThreadPool pool;
  pool.start(1);
  std::promise<void> release;
  auto released = release.get_future().share();
  pool.push([released] { released.wait(); });

  std::atomic_bool fired{false};
  lifetime::forced_exit_t watchdog{[&] { fired = true; }};
  watchdog.arm(50ms);
  EXPECT_TRUE(wait_until(fired, 10s));

  release.set_value();
  pool.stop();
  pool.join();
}
