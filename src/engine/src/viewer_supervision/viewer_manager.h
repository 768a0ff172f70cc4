#pragma once
// The browser viewer manager: the lock and wake-up the supervision loop waits on, the viewer
// table, the two threads it owns, and the end of the viewers taken out of the table. Viewers come
// into the table through admission (viewer_admit.h).

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "viewer_supervision/viewer_wake.h"

namespace webrtc_viewer {

struct viewer_t;

class manager_t {
public:
  ~manager_t();

  // Installs the hooks into the host service, the stream and the guest registry and starts
  // the two threads; a second start while they run changes nothing.
  void start();
  // Ends the threads, removes the hooks and every guest and share-link pairing, and ends the
  // viewers still in the table.
  void stop();

  // Ends viewers already taken out of the table, in list order. Call without `mutex`.
  void finish(const std::vector<std::shared_ptr<viewer_t>>& ending);

  // The supervision thread's body: cycles until a stop is requested (viewer_supervise.cpp).
  void watchdog_loop(const std::stop_token& stop);
  // What the supervision loop remembers from one cycle to the next.
  struct supervise_state_t {
    std::optional<std::chrono::steady_clock::time_point> last_reprobe;
  };
  // The wait before a cycle: until a notification of `wake` not yet taken (also one sent while
  // the last cycle ran), a stop or the deadline, whichever comes first. Call without `mutex`.
  void await_cycle(const std::stop_token& stop, std::chrono::steady_clock::time_point deadline);
  // One supervision cycle after its wait, at these readings of the two clocks. Call without
  // `mutex`.
  void run_cycle(std::chrono::steady_clock::time_point now,
                 std::chrono::system_clock::time_point wall, supervise_state_t& state);

  std::mutex mutex;
  // Notified after a change the supervision loop watches, without `mutex` held.
  wake_t wake;
  std::map<std::string, std::shared_ptr<viewer_t>> viewers; // by viewer id
  bool stopping = false;
  std::uint64_t next_seq = 0; // the last admission number handed out

private:
  std::jthread watchdog;
  std::jthread source_thread;
};

// The one manager of the process.
manager_t& manager();

// Ends every viewer (the lease ended streaming); the number ended.
std::size_t end_all_viewers();
// Marks every viewer of that invite to end in the supervision loop's next pass.
void disconnect_invite(std::string_view invite);
// The viewers in the manager's table, ready or not; what active_viewer_count() reads while
// the manager runs.
int table_count();

} // namespace webrtc_viewer
