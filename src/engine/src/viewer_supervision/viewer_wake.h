#pragma once
// The supervision loop's wake-up. A notification is kept until the loop's next wait takes it,
// so one that comes while a cycle runs, or between the loop's last look and its wait, starts
// the next cycle at once instead of being lost for a whole period. Notifiers take only the
// flag's own lock, held for a store: never the manager's, so the peer connection's callbacks
// and the HTTP handlers may notify from anywhere.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace webrtc_viewer {

class wake_t {
public:
  void notify_all();
  // Until a notification not yet taken, a stop or the deadline, whichever comes first; takes
  // the notification.
  void wait_until(const std::stop_token& stop, std::chrono::steady_clock::time_point deadline);

private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool pending_ = false; // under mutex_
};

} // namespace webrtc_viewer
