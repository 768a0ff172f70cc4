#pragma once
// Waits for a condition that another thread or process brings about.

#include <chrono>
#include <thread>

namespace gs_session_test {

// Polls `f` every 5 ms until it holds (true) or `limit` has passed (false).
template <typename F> bool eventually(F f, std::chrono::milliseconds limit = std::chrono::seconds{5}) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
  }
  return true;
}

} // namespace gs_session_test
