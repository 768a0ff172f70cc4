#pragma once
// Waits for a condition that another thread or process brings about.

#include <chrono>
#include <thread>

namespace tf::testsupport {

// Polls `pred` every 5 ms (or `every`, for a look that costs more, such as one that runs a
// program) until it holds (true) or `limit` has passed (false, after one last look).
template <class F>
bool eventually(F&& pred, std::chrono::milliseconds limit = std::chrono::seconds{20},
                std::chrono::milliseconds every = std::chrono::milliseconds{5}) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) {
      return true;
    }
    std::this_thread::sleep_for(every);
  }
  return pred();
}

} // namespace tf::testsupport
