#include <dispatch/dispatch.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

void drain() {
  while (macsim::dispatch::run_main_queue_for(1ms) > 0) {
  }
}

TEST(Dispatch, MainQueueBlocksRunInOrderOnlyWhileTheFirstThreadServesIt) {
  ASSERT_TRUE(pthread_main_np());
  drain();
  std::vector<int> ran;
  std::thread other{[&] {
    EXPECT_FALSE(pthread_main_np());
    for (int i = 0; i < 3; ++i) {
      dispatch_async(dispatch_get_main_queue(), [&ran, i] {
        EXPECT_TRUE(pthread_main_np());
        ran.push_back(i);
      });
    }
  }};
  other.join();
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(macsim::dispatch::main_queue_depth(), 3u);
  EXPECT_EQ(macsim::dispatch::run_main_queue_for(20ms), 3u);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

TEST(Dispatch, SyncOnTheMainQueueWaitsForTheLoopAndRunsAtOnceOnTheMainThread) {
  bool inline_ran = false;
  dispatch_sync(dispatch_get_main_queue(), [&] { inline_ran = true; });
  EXPECT_TRUE(inline_ran);

  std::atomic<bool> returned{false};
  std::thread other{[&] {
    dispatch_sync(dispatch_get_main_queue(), [] {});
    returned = true;
  }};
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(returned.load());
  for (int i = 0; i < 100 && !returned; ++i) {
    macsim::dispatch::run_main_queue_for(10ms);
  }
  other.join();
  EXPECT_TRUE(returned.load());
}

// An event loop's part: woken once for each block that finds the queue empty, it runs what
// waits, one turn at a time and never inside one of the queue's own blocks.
TEST(Dispatch, AWakerHearsOfBlocksArrivingInAnEmptyMainQueueAndTheLoopRunsThem) {
  drain();
  std::atomic<int> wakes{0};
  std::atomic<bool> woken_off_main{true};
  macsim::dispatch::set_main_queue_waker([&] {
    woken_off_main = woken_off_main && !pthread_main_np();
    ++wakes;
  });
  std::vector<int> ran;
  std::thread other{[&] {
    for (int i = 0; i < 3; ++i) {
      dispatch_async(dispatch_get_main_queue(), [&ran, i] { ran.push_back(i); });
    }
  }};
  other.join();
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_TRUE(woken_off_main.load());

  // A block's own block waits for the next turn, which its wake asks for.
  dispatch_async(dispatch_get_main_queue(), [&ran] {
    dispatch_async(dispatch_get_main_queue(), [&ran] { ran.push_back(4); });
    // A nested loop's turn, inside a block, leaves the queue alone.
    EXPECT_EQ(macsim::dispatch::run_main_queue(), 0u);
    ran.push_back(3);
  });
  EXPECT_EQ(macsim::dispatch::run_main_queue(), 4u);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
  // One wake as the block arrived, which the nested turn spent, and one more after the turn.
  EXPECT_EQ(wakes.load(), 3);
  EXPECT_EQ(macsim::dispatch::run_main_queue(), 1u);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(macsim::dispatch::run_main_queue(), 0u);
  EXPECT_EQ(wakes.load(), 3);

  // A waker set while blocks wait is called at once; without one, nothing is called.
  macsim::dispatch::set_main_queue_waker({});
  dispatch_async(dispatch_get_main_queue(), [] {});
  EXPECT_EQ(wakes.load(), 3);
  macsim::dispatch::set_main_queue_waker([&] { ++wakes; });
  EXPECT_EQ(wakes.load(), 4);
  macsim::dispatch::set_main_queue_waker({});
  EXPECT_EQ(macsim::dispatch::run_main_queue(), 1u);
}

TEST(Dispatch, AfterHandsTheBlockToItsQueueOnceItsTimeHasCome) {
  drain();
  std::atomic<bool> ran{false};
  const auto start = std::chrono::steady_clock::now();
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 40 * NSEC_PER_MSEC), dispatch_get_main_queue(),
                 [&] { ran = true; });
  macsim::dispatch::run_main_queue_for(15ms);
  EXPECT_FALSE(ran.load());
  while (!ran && std::chrono::steady_clock::now() - start < 2s) {
    macsim::dispatch::run_main_queue_for(10ms);
  }
  EXPECT_TRUE(ran.load());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
}

TEST(Dispatch, GlobalQueuesRunOffTheMainThread) {
  std::atomic<int> state{0};
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0),
                 [&] { state = pthread_main_np() ? 1 : 2; });
  dispatch_sync(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED_ID, 0), [] {});
  for (int i = 0; i < 200 && state == 0; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(state.load(), 2);
}

} // namespace
