#include "core/wait_clock.h"

#include <algorithm>

namespace core {
namespace {

class SteadyWaitClock final : public WaitClock {
public:
  clock::time_point now() override { return clock::now(); }

  int poll(pollfd* entries, nfds_t count, clock::time_point deadline) override {
    return ::poll(entries, count, timeout_ms(deadline));
  }

private:
  // Milliseconds for poll(): -1 for no deadline, at least 1 while time is left, and a minute
  // at most, after which the caller looks at the time again.
  static int timeout_ms(clock::time_point deadline) {
    if (deadline == clock::time_point::max()) {
      return -1;
    }
    const auto left = deadline - clock::now();
    if (left <= clock::duration::zero()) {
      return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 60'000));
  }
};

} // namespace

WaitClock& WaitClock::steady() {
  // Never destroyed: a worker may still be waiting on it while the app's exit runs the
  // process's destructors.
  static auto* const clock = new SteadyWaitClock;
  return *clock;
}

} // namespace core
