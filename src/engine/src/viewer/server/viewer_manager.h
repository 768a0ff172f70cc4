#pragma once
// The browser viewer manager, as far as the server's lifetime needs it: the lock and wake-up
// the supervision loop waits on, the viewer table, and the two threads it owns.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

  std::mutex mutex;
  std::condition_variable_any wake;
  std::map<std::string, std::shared_ptr<viewer_t>> viewers; // by viewer id
  bool stopping = false;

private:
  std::jthread watchdog;
  std::jthread source_thread;
};

// The one manager of the process.
manager_t& manager();

} // namespace webrtc_viewer
