#pragma once
// The time a wait on a child program or its pipes goes by, and the wait itself. The app waits
// on the real steady clock; a test may give a clock it moves itself, so a wait for a time-out
// ends once the test knows its peer is idle rather than after the time in real life.

#include <chrono>
#include <poll.h>

namespace core {

class WaitClock {
public:
  using clock = std::chrono::steady_clock;

  virtual ~WaitClock() = default;
  virtual clock::time_point now() = 0;
  // Waits until one of `entries` is ready or `deadline` passes (time_point::max(): none), or
  // for a slice of that time; poll()'s answer, 0 when no entry became ready, so the caller looks
  // at the time again.
  virtual int poll(pollfd* entries, nfds_t count, clock::time_point deadline) = 0;

  // The real steady clock.
  static WaitClock& steady();
};

} // namespace core
