#include "host/enroll_retry.h"

#include "webshell/runtime.h"

#include <chrono>
#include <thread>
#include <utility>

namespace host {
namespace {

// Past the cloud's time, so the next attempt is not refused for a clock a little behind.
constexpr std::int64_t retry_margin_s = 5;

} // namespace

WallClock system_wall_clock() {
  return {[] {
            return std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
          },
          [](std::int64_t at) {
            std::this_thread::sleep_until(
                std::chrono::system_clock::time_point{std::chrono::seconds{at}});
          }};
}

void enroll_retry(const Enroll& enroll, std::int64_t until, const WallClock& clock) {
  for (;;) {
    const auto now = clock.now();
    clock.sleep_until((until < now ? now : until) + retry_margin_s);
    const auto result = enroll();
    if (!result.new_wait) {
      return;
    }
    until = result.until;
  }
}

void start_enroll_retry(Enroll enroll, const EnrollResult& result, WallClock clock) {
  if (!result.new_wait || !enroll) {
    return;
  }
  // Detached: the future is dropped, nothing waits for the task.
  (void)webshell::runtime::spawn_blocking(
      [enroll = std::move(enroll), until = result.until, clock = std::move(clock)] {
        enroll_retry(enroll, until, clock);
      });
}

} // namespace host
