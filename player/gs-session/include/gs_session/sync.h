#pragma once
// A flag with a mutex and a condition variable that control stream threads wait on.

#include <condition_variable>
#include <mutex>

namespace gs_session::sync {

class Event {
public:
  // Sets the flag and wakes every waiter.
  void set();
  // Blocks until the flag is set; leaves it set.
  void wait();
  // Clears the flag.
  void reset();
  // Blocks until the flag is set and clears it under the same lock, so a set that arrives
  // between the wake-up and the clear is not lost.
  void wait_and_reset();

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool flag_ = false;
};

} // namespace gs_session::sync
