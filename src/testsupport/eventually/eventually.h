#pragma once
// Waits for a condition that another thread or process brings about.

#include <chrono>
#include <thread>

namespace tf::testsupport {

// Polls `pred` every 5 ms until it holds (true) or `limit` has passed (false, after one last
// look).
template <class F>
bool eventually(F&& pred, std::chrono::milliseconds limit = std::chrono::seconds{20}) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
  }
  return pred();
}

} // namespace tf::testsupport
