#pragma once
// The presence thread behind player_link::start/stop/refresh, with what it publishes to and
// the clock it waits on given by its owner: the engine's one instance hands lines to the link
// client and waits on the steady clock.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/wait_clock.h"
#include "guest_links/presence.h"

namespace player_link::detail {

class presence_thread_t {
public:
  using publish_f = std::function<void(std::string line)>;

  static constexpr std::chrono::seconds period{30};

  presence_thread_t(host_cert_f cert_source, publish_f publish,
                    std::shared_ptr<util::wait_clock_t> clock = util::steady_wait_clock());
  ~presence_thread_t();
  presence_thread_t(const presence_thread_t&) = delete;
  presence_thread_t& operator=(const presence_thread_t&) = delete;

  // A second start while the thread runs does nothing.
  void start();
  void stop();
  void refresh();

private:
  void run();

  host_cert_f cert_source_;
  publish_f publish_;
  std::shared_ptr<util::wait_clock_t> clock_;

  std::mutex mutex_; // guards the flags
  std::condition_variable cv_;
  bool stop_ = false;
  bool refresh_ = false;
  std::thread thread_; // started and joined by the owner's thread only
};

} // namespace player_link::detail
