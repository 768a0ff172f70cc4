#include "dispatch/dispatch.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

struct dispatch_queue_s {
  bool main = false;
  int rank = 0; // global queues: higher starts first
};

namespace {

using clock_type = std::chrono::steady_clock;

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch()).count());
}

// The main queue: served only by the first thread's loop.
struct main_queue_t {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<dispatch_block_t> blocks;
  // Shared so that a queueing thread calls it outside the lock while another replaces it.
  std::shared_ptr<const std::function<void()>> wake;
};

// Set while the first thread runs one of the main queue's blocks; owed when a turn was asked
// for meanwhile and refused.
thread_local bool serving_main_queue = false;
thread_local bool wake_owed = false;

struct serving_t {
  serving_t() : outer{serving_main_queue} { serving_main_queue = true; }
  ~serving_t() { serving_main_queue = outer; }
  bool outer;
  serving_t(const serving_t&) = delete;
  serving_t& operator=(const serving_t&) = delete;
};

main_queue_t& main_queue() {
  // Never destroyed: threads may still queue while the process ends.
  static auto* queue = new main_queue_t;
  return *queue;
}

// The global queues' pool: a few threads taking the highest-ranked block first.
struct pool_t {
  std::mutex mutex;
  std::condition_variable cv;
  std::multimap<int, dispatch_block_t, std::greater<>> blocks;
  std::size_t idle = 0;
  std::size_t threads = 0;
  static constexpr std::size_t max_threads = 8;

  void add(int rank, dispatch_block_t block) {
    std::unique_lock lock{mutex};
    blocks.emplace(rank, std::move(block));
    if (idle == 0 && threads < max_threads) {
      ++threads;
      std::thread{[this] { work(); }}.detach();
    }
    lock.unlock();
    cv.notify_one();
  }

  void work() {
    std::unique_lock lock{mutex};
    for (;;) {
      ++idle;
      cv.wait(lock, [this] { return !blocks.empty(); });
      --idle;
      auto block = std::move(blocks.begin()->second);
      blocks.erase(blocks.begin());
      lock.unlock();
      block();
      block = nullptr;
      lock.lock();
    }
  }
};

pool_t& pool() {
  static auto* p = new pool_t;
  return *p;
}

// Blocks waiting for their time, handed to their queue by one timer thread.
struct timers_t {
  std::mutex mutex;
  std::condition_variable cv;
  std::multimap<std::uint64_t, std::pair<dispatch_queue_t, dispatch_block_t>> due;
  bool started = false;

  void add(std::uint64_t when, dispatch_queue_t queue, dispatch_block_t block) {
    std::unique_lock lock{mutex};
    due.emplace(when, std::make_pair(queue, std::move(block)));
    if (!started) {
      started = true;
      std::thread{[this] { work(); }}.detach();
    }
    lock.unlock();
    cv.notify_one();
  }

  void work() {
    std::unique_lock lock{mutex};
    for (;;) {
      if (due.empty()) {
        cv.wait(lock);
        continue;
      }
      const auto first = due.begin()->first;
      const auto now = now_ns();
      if (first > now) {
        cv.wait_for(lock, std::chrono::nanoseconds{first - now});
        continue;
      }
      auto [queue, block] = std::move(due.begin()->second);
      due.erase(due.begin());
      lock.unlock();
      dispatch_async(queue, std::move(block));
      lock.lock();
    }
  }
};

timers_t& timers() {
  static auto* t = new timers_t;
  return *t;
}

int rank_of(long identifier) {
  switch (identifier) {
  case DISPATCH_QUEUE_PRIORITY_HIGH:
  case QOS_CLASS_USER_INTERACTIVE_ID:
  case QOS_CLASS_USER_INITIATED_ID:
    return identifier == QOS_CLASS_USER_INTERACTIVE_ID ? 4 : 3;
  case DISPATCH_QUEUE_PRIORITY_LOW:
  case QOS_CLASS_UTILITY_ID:
    return 1;
  case DISPATCH_QUEUE_PRIORITY_BACKGROUND:
  case QOS_CLASS_BACKGROUND_ID:
    return 0;
  default:
    return 2;
  }
}

} // namespace

dispatch_queue_t dispatch_get_main_queue() {
  static dispatch_queue_s queue{true, 0};
  return &queue;
}

dispatch_queue_t dispatch_get_global_queue(long identifier, unsigned long) {
  static dispatch_queue_s queues[5] = {{false, 0}, {false, 1}, {false, 2}, {false, 3}, {false, 4}};
  return &queues[rank_of(identifier)];
}

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block) {
  if (queue == nullptr || !block) {
    return;
  }
  if (queue->main) {
    auto& q = main_queue();
    std::shared_ptr<const std::function<void()>> wake;
    {
      std::lock_guard lock{q.mutex};
      if (q.blocks.empty()) {
        wake = q.wake;
      }
      q.blocks.push_back(std::move(block));
    }
    q.cv.notify_all();
    if (wake) {
      (*wake)();
    }
    return;
  }
  pool().add(queue->rank, std::move(block));
}

void dispatch_sync(dispatch_queue_t queue, dispatch_block_t block) {
  if (queue == nullptr || !block) {
    return;
  }
  if (queue->main && pthread_main_np()) {
    block();
    return;
  }
  struct wait_t {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto wait = std::make_shared<wait_t>();
  dispatch_async(queue, [wait, &block] {
    block();
    std::lock_guard lock{wait->mutex};
    wait->done = true;
    wait->cv.notify_all();
  });
  std::unique_lock lock{wait->mutex};
  wait->cv.wait(lock, [&] { return wait->done; });
}

dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t delta_ns) {
  if (when == DISPATCH_TIME_FOREVER) {
    return when;
  }
  const std::uint64_t base = when == DISPATCH_TIME_NOW ? now_ns() : when;
  if (delta_ns < 0) {
    const auto back = static_cast<std::uint64_t>(-delta_ns);
    return back >= base ? 1 : base - back;
  }
  return base + static_cast<std::uint64_t>(delta_ns);
}

void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block) {
  if (when == DISPATCH_TIME_FOREVER || queue == nullptr || !block) {
    return;
  }
  timers().add(when == DISPATCH_TIME_NOW ? now_ns() : when, queue, std::move(block));
}

int pthread_main_np() {
  return ::gettid() == ::getpid() ? 1 : 0;
}

namespace macsim::dispatch {

void set_main_queue_waker(std::function<void()> wake) {
  auto& q = main_queue();
  std::shared_ptr<const std::function<void()>> waiting;
  {
    std::lock_guard lock{q.mutex};
    q.wake = wake ? std::make_shared<const std::function<void()>>(std::move(wake)) : nullptr;
    if (!q.blocks.empty()) {
      waiting = q.wake;
    }
  }
  if (waiting) {
    (*waiting)();
  }
}

std::size_t run_main_queue() {
  if (serving_main_queue) {
    wake_owed = true;
    return 0;
  }
  auto& q = main_queue();
  std::deque<dispatch_block_t> blocks;
  {
    std::lock_guard lock{q.mutex};
    blocks.swap(q.blocks);
  }
  {
    const serving_t serving;
    for (auto& block : blocks) {
      block();
      block = nullptr;
    }
  }
  // A nested loop's turn ran nothing, and the wake that asked for it is spent: what waits
  // now gets a wake of its own.
  std::shared_ptr<const std::function<void()>> wake;
  if (std::exchange(wake_owed, false)) {
    std::lock_guard lock{q.mutex};
    if (!q.blocks.empty()) {
      wake = q.wake;
    }
  }
  if (wake) {
    (*wake)();
  }
  return blocks.size();
}

std::size_t run_main_queue_for(std::chrono::nanoseconds duration) {
  auto& q = main_queue();
  const auto until = clock_type::now() + duration;
  std::size_t ran = 0;
  std::unique_lock lock{q.mutex};
  for (;;) {
    if (!q.blocks.empty()) {
      auto block = std::move(q.blocks.front());
      q.blocks.pop_front();
      lock.unlock();
      {
        const serving_t serving;
        block();
      }
      block = nullptr;
      ++ran;
      lock.lock();
      if (clock_type::now() >= until) {
        return ran;
      }
      continue;
    }
    if (q.cv.wait_until(lock, until) == std::cv_status::timeout && q.blocks.empty()) {
      return ran;
    }
  }
}

std::size_t main_queue_depth() {
  auto& q = main_queue();
  std::lock_guard lock{q.mutex};
  return q.blocks.size();
}

} // namespace macsim::dispatch
