#pragma once
// Enrolling this computer again after the cloud's cooling-off for new devices: one background
// task per new wait, which sleeps past the wait and asks again while the cloud keeps naming a
// later time.

#include <cstdint>
#include <functional>

namespace host {

// What one enrolment attempt answers: whether it set a wait that was absent or held another
// time before, and that wait (Unix seconds).
struct EnrollResult {
  bool new_wait = false;
  std::int64_t until = 0;
  bool operator==(const EnrollResult&) const = default;
};

using Enroll = std::function<EnrollResult()>;

// The wall clock the retry sleeps on, in Unix seconds (tests replace it).
struct WallClock {
  std::function<std::int64_t()> now;
  std::function<void(std::int64_t)> sleep_until;
};
WallClock system_wall_clock();

// Sleeps until five seconds after `until` (five seconds from now when it has passed), runs
// `enroll`, and does so again while it answers a new wait.
void enroll_retry(const Enroll& enroll, std::int64_t until, const WallClock& clock);

// Starts that loop as one background task when `result` set a new wait; else nothing.
void start_enroll_retry(Enroll enroll, const EnrollResult& result,
                        WallClock clock = system_wall_clock());

} // namespace host
