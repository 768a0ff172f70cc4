#include "core/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

namespace {

// Holds the only worker inside a task until opened, so that what is queued meanwhile
// shows the pool's order rather than the timing of the pushes.
class gate_t {
public:
  gate_t() : opened_{promise_.get_future().share()} {}
  void block(thread_pool_util::ThreadPool& pool) {
    pool.push([this] {
      entered_.set_value();
      opened_.wait();
    });
    entered_.get_future().wait();
  }
  void open() { promise_.set_value(); }

private:
  std::promise<void> promise_;
  std::shared_future<void> opened_;
  std::promise<void> entered_;
};

// Names of the tasks in the order they ran.
class journal_t {
public:
  auto record(std::string name) {
    return [this, name] {
      std::lock_guard lg{mutex_};
      names_.push_back(name);
    };
  }
  std::vector<std::string> names() {
    std::lock_guard lg{mutex_};
    return names_;
  }

private:
  std::mutex mutex_;
  std::vector<std::string> names_;
};

template <class F> bool done_within(F& future, std::chrono::milliseconds limit = 10s) {
  return future.wait_for(limit) == std::future_status::ready;
}

// Gives access to the deadline insertion, to put two tasks on exactly the same deadline.
class probe_pool_t : public task_pool_util::TaskPool {
public:
  void insert_at(time_point_t deadline, std::function<void()> f) {
    using task_t = std::packaged_task<void()>;
    insert_delayed(deadline, std::make_unique<task_pool_util::_Impl<task_t>>(task_t{std::move(f)}));
  }
};

} // namespace

TEST(task_pool, immediate_tasks_run_in_push_order_before_delayed_ones) {
  thread_pool_util::ThreadPool pool;
  pool.start(1);
  journal_t journal;
  gate_t gate;
  gate.block(pool);
  auto c = pool.pushDelayed(journal.record("C"), 0ms);
  pool.push(journal.record("A"));
  auto b = pool.push(journal.record("B"));
  auto d = pool.pushDelayed(journal.record("D"), 0ms);
  gate.open();
  ASSERT_TRUE(done_within(c.future));
  ASSERT_TRUE(done_within(d.future));
  ASSERT_TRUE(done_within(b));
  // Immediate tasks first, then the delayed ones by deadline (C was due first).
  EXPECT_EQ(journal.names(), (std::vector<std::string>{"A", "B", "C", "D"}));
  pool.stop();
  pool.join();
}

TEST(task_pool, same_deadline_runs_the_later_push_first) {
  probe_pool_t pool;
  journal_t journal;
  const auto now = probe_pool_t::time_point_t{steady::now()};
  pool.insert_at(now - 1s, journal.record("X"));
  pool.insert_at(now - 1s, journal.record("Y"));
  pool.insert_at(now - 2s, journal.record("earliest"));
  pool.insert_at(now + 1h, journal.record("not due"));
  while (auto task = pool.pop()) {
    (*task)->run();
  }
  EXPECT_EQ(journal.names(), (std::vector<std::string>{"earliest", "Y", "X"}));
  EXPECT_FALSE(pool.ready());
  ASSERT_TRUE(pool.next());
  EXPECT_EQ(*pool.next(), now + 1h);
}

TEST(task_pool, delayed_tasks_run_in_deadline_order_not_before_their_deadline) {
  thread_pool_util::ThreadPool pool;
  pool.start(1);
  journal_t journal;
  const auto pushed = steady::now();
  steady::time_point late_ran, early_ran;
  auto late = pool.pushDelayed(
      [&] {
        late_ran = steady::now();
        journal.record("late")();
      },
      200ms);
  auto early = pool.pushDelayed(
      [&] {
        early_ran = steady::now();
        journal.record("early")();
      },
      std::chrono::duration<double>{0.05});
  ASSERT_TRUE(done_within(late.future));
  ASSERT_TRUE(done_within(early.future));
  EXPECT_EQ(journal.names(), (std::vector<std::string>{"early", "late"}));
  EXPECT_GE(early_ran - pushed, 50ms);
  EXPECT_GE(late_ran - pushed, 200ms);
  pool.stop();
  pool.join();
}

TEST(task_pool, cancel_removes_a_queued_delayed_task_once) {
  thread_pool_util::ThreadPool pool;
  pool.start(1);
  std::atomic_bool ran{false};
  auto timer = pool.pushDelayed([&] { ran = true; }, 10s);
  EXPECT_TRUE(pool.cancel(timer.task_id));
  EXPECT_FALSE(pool.cancel(timer.task_id));
  ASSERT_TRUE(done_within(timer.future, 1s));
  try {
    timer.future.get();
    FAIL() << "a cancelled task's future must be broken";
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
  }

  // A task that already ran, or an immediate one, is not cancellable.
  auto done = pool.pushDelayed([] { return 1; }, 0ms);
  ASSERT_TRUE(done_within(done.future));
  EXPECT_FALSE(pool.cancel(done.task_id));
  EXPECT_FALSE(pool.cancel(nullptr));

  pool.stop();
  pool.join();
  EXPECT_FALSE(ran);
}

TEST(task_pool, stop_leaves_tasks_that_are_not_due) {
  std::atomic_bool ran{false};
  std::future<void> future;
  {
    thread_pool_util::ThreadPool pool;
    pool.start(1);
    future = pool.pushDelayed([&] { ran = true; }, 5s).future;
    std::this_thread::sleep_for(50ms);
    const auto stopping = steady::now();
    pool.stop();
    pool.join();
    // The sleeping worker is woken, not left to wait for the deadline.
    EXPECT_LT(steady::now() - stopping, 4s);
    EXPECT_FALSE(pool.running());
  }
  EXPECT_FALSE(ran);
  // The pool is gone: the queued task went with it, breaking its future.
  ASSERT_TRUE(done_within(future, 1s));
  EXPECT_THROW(future.get(), std::future_error);
}

TEST(task_pool, stop_runs_the_tasks_that_are_due) {
  thread_pool_util::ThreadPool pool;
  pool.start(1);
  journal_t journal;
  gate_t gate;
  gate.block(pool);
  pool.pushDelayed(journal.record("due"), 0ms);
  pool.pushDelayed(journal.record("due later"), 1s);
  pool.push(journal.record("immediate"));
  pool.stop();
  gate.open();
  pool.join();
  EXPECT_EQ(journal.names(), (std::vector<std::string>{"immediate", "due"}));
}

TEST(task_pool, a_long_task_holds_back_a_due_delayed_task) {
  thread_pool_util::ThreadPool pool;
  pool.start(1);
  std::atomic_bool long_done{false};
  pool.push([&] {
    std::this_thread::sleep_for(300ms);
    long_done = true;
  });
  auto delayed = pool.pushDelayed([&] { return long_done.load(); }, 50ms);
  ASSERT_TRUE(done_within(delayed.future));
  EXPECT_TRUE(delayed.future.get());
  pool.stop();
  pool.join();
}

TEST(task_pool, a_throwing_task_leaves_the_worker_running) {
  thread_pool_util::ThreadPool pool;
  pool.start(1);
  auto bad = pool.push([]() -> int { throw std::runtime_error{"boom"}; });
  auto good = pool.push([](int a, int b) { return a + b; }, 2, 3);
  ASSERT_TRUE(done_within(good));
  EXPECT_THROW(bad.get(), std::runtime_error);
  EXPECT_EQ(good.get(), 5);
  pool.stop();
  pool.join();
}

TEST(task_pool, tasks_pushed_while_stopped_run_after_a_restart) {
  thread_pool_util::ThreadPool pool;
  EXPECT_FALSE(pool.running());
  pool.start(1);
  EXPECT_TRUE(pool.running());
  pool.stop();
  pool.join();

  auto queued = pool.push([] { return std::string{"ran"}; });
  EXPECT_EQ(queued.wait_for(50ms), std::future_status::timeout);
  pool.start(1);
  pool.start(1); // ignored while running
  ASSERT_TRUE(done_within(queued));
  EXPECT_EQ(queued.get(), "ran");
  pool.stop();
  pool.join();
}

TEST(task_pool, arguments_are_bound_as_copies) {
  thread_pool_util::ThreadPool pool;
  pool.start(1);
  std::string text = "abc";
  auto appended = pool.push([](std::string& s, char c) { return s += c; }, text, 'd');
  ASSERT_TRUE(done_within(appended));
  EXPECT_EQ(appended.get(), "abcd");
  EXPECT_EQ(text, "abc");
  auto timed = pool.pushDelayed([](int x) { return x * 2; }, 1ms, 21);
  ASSERT_TRUE(done_within(timed.future));
  EXPECT_EQ(timed.future.get(), 42);
  pool.stop();
  pool.join();
}

TEST(task_pool, huge_delays_do_not_wrap_around) {
  thread_pool_util::ThreadPool pool;
  pool.start(1);
  std::atomic_bool ran{false};
  auto hours = pool.pushDelayed([&] { ran = true; }, std::chrono::hours::max());
  auto seconds = pool.pushDelayed([&] { ran = true; }, std::chrono::duration<double>{1e300});
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(pool.cancel(hours.task_id));
  EXPECT_TRUE(pool.cancel(seconds.task_id));
  pool.stop();
  pool.join();
}

TEST(task_pool, worker_is_named) {
  thread_pool_util::ThreadPool pool;
  pool.start(1);
  auto name = pool.push([] { return platf::thread_name(); });
  ASSERT_TRUE(done_within(name));
  EXPECT_EQ(name.get(), "TaskPool::worker");
  pool.stop();
  pool.join();
}

TEST(task_pool, workers_take_the_name_they_are_started_with) {
  thread_pool_util::ThreadPool pool;
  pool.start(2, "tf::signal");
  auto name = pool.push([] { return platf::thread_name(); });
  ASSERT_TRUE(done_within(name));
  EXPECT_EQ(name.get(), "tf::signal");
  pool.stop();
  pool.join();
}

// drain waits for the running task and the queued ones, and what they held is gone by then;
// a delayed task that is not due is not waited for.
TEST(task_pool, drain_waits_for_running_and_queued_tasks_only) {
  thread_pool_util::ThreadPool pool;
  pool.start(2);
  journal_t journal;
  gate_t first;
  gate_t second;
  first.block(pool);
  second.block(pool);
  auto held = std::make_shared<int>(0);
  pool.push([held, record = journal.record("queued")] { record(); });
  pool.pushDelayed(journal.record("later"), 1h);
  std::atomic<bool> drained{false};
  std::thread drainer{[&] {
    pool.drain();
    drained = true;
  }};
  first.open();
  EXPECT_FALSE(drained.load()); // the second worker is still inside its task
  second.open();
  drainer.join();
  EXPECT_EQ(journal.names(), (std::vector<std::string>{"queued"}));
  EXPECT_EQ(held.use_count(), 1);
  pool.stop();
  pool.join();
}
