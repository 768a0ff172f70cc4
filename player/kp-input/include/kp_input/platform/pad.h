#pragma once
// When the window's loop polls the gamepad backend: once at the start (pads attached before
// the session connect then), every 2 milliseconds while a pad is connected, and at the next
// turn after a hot-plug wake, which may come from any thread. Without pads the loop sleeps.

#include <atomic>
#include <chrono>
#include <optional>

namespace kp_input::platform::pad {

class PollSchedule {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds period{2};

  // Any thread: a controller came or went.
  void wake() { woken_.store(true); }
  // Loop thread: whether to poll at `now`; when it is, the poll counts as made (a wake that
  // comes while it runs brings another).
  bool start_poll(Clock::time_point now, bool has_pads);
  // Loop thread: the latest instant the loop may sleep until for the pads; none when it may
  // sleep until its next event.
  std::optional<Clock::time_point> wake_at(bool has_pads) const;

private:
  std::atomic<bool> woken_{false};
  std::optional<Clock::time_point> last_;
};

} // namespace kp_input::platform::pad
