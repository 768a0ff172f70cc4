#include "libdisplaydevice/retry_scheduler.h"

#include "libdisplaydevice/tests/display_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace display_device {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Execution = SchedulerOptions::Execution;
using Level = Logger::LogLevel;

// The scheduled object: records when it was called.
struct counter_t {
  std::vector<Clock::time_point> runs;
  int value = 0;
};

// Waits (generously) until the predicate holds; polling keeps the lock free in between.
template <typename Predicate>
bool eventually(RetryScheduler<counter_t>& scheduler, Predicate predicate,
                std::chrono::milliseconds limit = 20s) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (scheduler.run_locked([&](counter_t& counter) { return predicate(counter); })) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(RetryScheduler, RejectsBadArgumentsAndKeepsEarlierWork) {
  EXPECT_THROW(RetryScheduler<counter_t>{nullptr}, std::invalid_argument);
  RetryScheduler<counter_t> scheduler{std::make_unique<counter_t>()};
  std::atomic<int> earlier_runs{0};
  scheduler.schedule([&](counter_t&, SchedulerStopToken&) { ++earlier_runs; },
                     {{30ms}, Execution::schedule_only});

  const auto noop = [](counter_t&, SchedulerStopToken&) {};
  struct case_t {
    std::function<void(counter_t&, SchedulerStopToken&)> fn;
    std::vector<std::chrono::milliseconds> intervals;
    const char* message;
  };
  const case_t cases[] = {
      {nullptr, {5ms}, "Empty callback function provided in RetryScheduler::schedule!"},
      {noop, {}, "At least 1 sleep duration must be specified in RetryScheduler::schedule!"},
      {noop,
       {5ms, 0ms},
       "All of the durations specified in RetryScheduler::schedule must be larger than a 0!"},
      {noop,
       {-5ms},
       "All of the durations specified in RetryScheduler::schedule must be larger than a 0!"},
  };
  for (const auto& c : cases) {
    try {
      scheduler.schedule(c.fn, {c.intervals, Execution::run_now});
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  const auto deadline = Clock::now() + 20s;
  while (earlier_runs < 2 && Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(earlier_runs, 2) << "the earlier schedule keeps running";
}

TEST(RetryScheduler, ScheduleOnlyWaitsTheFirstIntervalThenRepeatsTheLast) {
  RetryScheduler<counter_t> scheduler{std::make_unique<counter_t>()};
  const auto start = Clock::now();
  scheduler.schedule(
      [](counter_t& counter, SchedulerStopToken&) { counter.runs.push_back(Clock::now()); },
      {{300ms, 500ms}, Execution::schedule_only});
  EXPECT_TRUE(scheduler.run_locked([](counter_t& counter) { return counter.runs.empty(); }));
  ASSERT_TRUE(eventually(scheduler, [](counter_t& counter) { return counter.runs.size() >= 3; }));
  const auto runs = scheduler.run_locked([](counter_t& counter) { return counter.runs; });
  EXPECT_GE(runs[0] - start, 300ms);
  EXPECT_GE(runs[1] - runs[0], 500ms);
  EXPECT_GE(runs[2] - runs[1], 500ms);
}

TEST(RetryScheduler, SleepThenRunWaitsOnTheCaller) {
  RetryScheduler<counter_t> scheduler{std::make_unique<counter_t>()};
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  const auto start = Clock::now();
  scheduler.schedule(
      [&](counter_t&, SchedulerStopToken& token) {
        ran_on = std::this_thread::get_id();
        token.requestStop();
      },
      {{200ms}, Execution::sleep_then_run});
  EXPECT_GE(Clock::now() - start, 200ms);
  EXPECT_EQ(ran_on, caller);
}

TEST(RetryScheduler, AFirstRunThatStopsCancelsEverything) {
  RetryScheduler<counter_t> scheduler{std::make_unique<counter_t>()};
  std::atomic<int> earlier_runs{0};
  scheduler.schedule([&](counter_t&, SchedulerStopToken&) { ++earlier_runs; },
                     {{50ms}, Execution::schedule_only});
  std::atomic<int> runs{0};
  scheduler.schedule(
      [&](counter_t&, SchedulerStopToken& token) {
        ++runs;
        token.requestStop();
      },
      {{50ms}, Execution::run_now});
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(runs, 1) << "the worker never runs it";
  EXPECT_EQ(earlier_runs, 0) << "the earlier schedule was dropped";
}

TEST(RetryScheduler, RetriesUntilTheFunctionStops) {
  RetryScheduler<counter_t> scheduler{std::make_unique<counter_t>()};
  scheduler.schedule(
      [](counter_t& counter, SchedulerStopToken& token) {
        if (++counter.value == 3) {
          token.requestStop();
        }
      },
      {{20ms}, Execution::run_now});
  ASSERT_TRUE(eventually(scheduler, [](counter_t& counter) { return counter.value == 3; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(scheduler.run_locked([](counter_t& counter) { return counter.value; }), 3);
}

TEST(RetryScheduler, LockedAccessCanCancelTheSchedule) {
  RetryScheduler<counter_t> scheduler{std::make_unique<counter_t>()};
  std::atomic<int> runs{0};
  scheduler.schedule([&](counter_t&, SchedulerStopToken&) { ++runs; },
                     {{20ms}, Execution::schedule_only});
  ASSERT_TRUE(eventually(scheduler, [&](counter_t&) { return runs >= 1; }));
  const int answer = scheduler.run_locked([](counter_t&, SchedulerStopToken& token) {
    token.requestStop();
    return 42;
  });
  EXPECT_EQ(answer, 42);
  const int after = runs;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(runs, after);
}

TEST(RetryScheduler, ExceptionsStopTheWorkAndAreLoggedOnce) {
  test::log_capture_t capture;
  RetryScheduler<counter_t> scheduler{std::make_unique<counter_t>()};
  std::atomic<int> runs{0};
  scheduler.schedule(
      [&](counter_t&, SchedulerStopToken&) {
        ++runs;
        throw std::runtime_error{"display went away"};
      },
      {{20ms}, Execution::schedule_only});
  ASSERT_TRUE(eventually(scheduler, [&](counter_t&) { return runs >= 1; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(capture.count("Exception thrown in the RetryScheduler thread. Stopping scheduler. "
                          "Error:\ndisplay went away"),
            1u);
  EXPECT_EQ(scheduler.run_locked([](counter_t& counter) { return ++counter.value; }), 1)
      << "still usable";

  scheduler.schedule([](counter_t&, SchedulerStopToken&) { throw std::logic_error{"bad"}; },
                     {{20ms}, Execution::run_now});
  EXPECT_TRUE(capture.contains(
      Level::error,
      "Exception thrown in the RetryScheduler::schedule. Stopping scheduler. Error:\nbad"));
}

TEST(RetryScheduler, DestructionDuringALongWaitIsPrompt) {
  const auto start = Clock::now();
  {
    RetryScheduler<counter_t> scheduler{std::make_unique<counter_t>()};
    scheduler.schedule([](counter_t&, SchedulerStopToken&) {},
                       {{std::chrono::hours{24}}, Execution::schedule_only});
  }
  EXPECT_LT(Clock::now() - start, 10s);
}

TEST(RetryScheduler, DestructionWaitsForARunningRetry) {
  std::promise<void> started;
  std::atomic<bool> finished{false};
  {
    RetryScheduler<counter_t> scheduler{std::make_unique<counter_t>()};
    scheduler.schedule(
        [&](counter_t&, SchedulerStopToken& token) {
          started.set_value();
          std::this_thread::sleep_for(300ms);
          finished = true;
          token.requestStop();
        },
        {{10ms}, Execution::schedule_only});
    started.get_future().wait();
  }
  EXPECT_TRUE(finished);
}

TEST(SchedulerStopToken, CleanupRunsOnlyAfterAStopRequest) {
  int cleanups = 0;
  {
    SchedulerStopToken token{[&] { ++cleanups; }};
  }
  EXPECT_EQ(cleanups, 0);
  {
    SchedulerStopToken token{[&] { ++cleanups; }};
    token.requestStop();
    EXPECT_TRUE(token.stopRequested());
  }
  EXPECT_EQ(cleanups, 1);
  {
    SchedulerStopToken token{nullptr};
    token.requestStop();
  }

  testing::internal::CaptureStderr();
  {
    SchedulerStopToken token{[] { throw std::runtime_error{"cleanup broke"}; }};
    token.requestStop();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Exception thrown in SchedulerStopToken cleanup. Ignoring. Error:\ncleanup broke\n");
}

} // namespace
} // namespace display_device
