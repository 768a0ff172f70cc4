#pragma once
// While a connection starts, watches the session's cancel flag every 20 ms and raises the
// start's abort flag when it is set; ends when the start has returned.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace kestrove_player::live {

class CancelWatcher {
public:
  CancelWatcher(std::shared_ptr<std::atomic<bool>> cancel, std::shared_ptr<std::atomic<bool>> abort)
      : thread_([this, cancel = std::move(cancel), abort = std::move(abort)] {
          while (!finished_.load()) {
            if (cancel->load()) {
              abort->store(true);
              return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~CancelWatcher() {
    finished_.store(true);
    thread_.join();
  }
  CancelWatcher(const CancelWatcher&) = delete;
  CancelWatcher& operator=(const CancelWatcher&) = delete;

private:
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

} // namespace kestrove_player::live
