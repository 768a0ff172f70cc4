// The input handler's timers: a callback never runs on a timer set that is gone, nor after its
// timer was cancelled or restarted, and the end of a set waits for a callback that runs.

#include "streaming/input/inputtimers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

class input_timers : public testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_TIMER), 0) << SDL_GetError(); }
  void TearDown() override { SDL_QuitSubSystem(SDL_INIT_TIMER); }
};

TEST_F(input_timers, the_end_waits_for_a_running_callback) {
  std::atomic<int> phase{0};
  auto timers = std::make_unique<InputTimers>();
  timers->start(InputTimers::Drag, 1, [&phase] {
    phase = 1;
    std::this_thread::sleep_for(300ms);
    phase = 2;
    return Uint32{0};
  });
  for (int i = 0; i < 500 && phase.load() == 0; i++) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(phase.load(), 1);
  timers.reset();
  EXPECT_EQ(phase.load(), 2);
}

TEST_F(input_timers, cancelled_and_restarted_timers_stay_quiet) {
  InputTimers timers;
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  std::atomic<int> repeats{0};
  timers.start(InputTimers::LongPress, 30, [&first] {
    first++;
    return Uint32{0};
  });
  // Restarted before it fired: only the new callback runs, once.
  timers.start(InputTimers::LongPress, 60, [&second] {
    second++;
    return Uint32{0};
  });
  timers.start(InputTimers::MouseEmulation + 3, 10, [&repeats] {
    repeats++;
    return Uint32{10};
  });
  EXPECT_TRUE(timers.running(InputTimers::MouseEmulation + 3));
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(first.load(), 0);
  EXPECT_EQ(second.load(), 1);
  EXPECT_FALSE(timers.running(InputTimers::LongPress));
  EXPECT_GT(repeats.load(), 2);

  timers.cancel(InputTimers::MouseEmulation + 3);
  EXPECT_FALSE(timers.running(InputTimers::MouseEmulation + 3));
  const int stopped = repeats.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(repeats.load(), stopped);

  // Kinds outside the set are refused.
  timers.start(InputTimers::KindCount, 1, [] { return Uint32{0}; });
  EXPECT_FALSE(timers.running(InputTimers::KindCount));
}

} // namespace
