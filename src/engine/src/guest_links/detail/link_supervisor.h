#pragma once
// The supervision itself, as one object: the program it runs, the clock its waits and run
// times are measured on and the source of the restart jitter are given to it, so that a
// scripted child and a clock of its own can drive it. link_supervisor.h's free functions use
// one process-wide instance with the real program, the steady clock and a seeded generator.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "core/wait_clock.h"
#include "guest/link_status.h"
#include "guest_links/restart_jitter.h"

namespace link_client::detail {

using links::jitter_f;

// What the supervision does when a child it did not end exits: the link client's exit status
// decides, through the names both programs share.
enum class exit_decision_e {
  rejected, // refused by the link server or not enrolled: shown as rejected, parked
  parked,   // a configuration error: stopped, parked until a wake-up
  restarted // anything else (a crash, a signal, an unexpected status): back-off and restart
};
exit_decision_e decide_exit(int code, bool signalled);

struct supervisor_setup_t {
  std::filesystem::path program;
  std::shared_ptr<util::wait_clock_t> clock;
  jitter_f jitter;
};

class supervisor_t {
public:
  explicit supervisor_t(supervisor_setup_t setup);
  // Stops the thread and its child.
  ~supervisor_t();
  supervisor_t(const supervisor_t&) = delete;
  supervisor_t& operator=(const supervisor_t&) = delete;

  void start(unsigned short engine_port, std::string certificate_path);
  void stop();
  status_t status();
  void set_presence(std::string line);
  void wake();

private:
  // How one child run ended.
  enum class ending_e { ended_by_us, failed_start, exited };
  struct run_t {
    ending_e ending = ending_e::exited;
    int code = 0;
    bool signalled = false;
  };

  void supervise(const std::stop_token& token);
  run_t run_once();
  void set_state(state_e state, std::string reason);
  void set_state_locked(state_e state, std::string reason);
  // True when stop was asked for.
  bool wait_for_wake(std::int64_t milliseconds);
  bool stopping();
  void on_event(std::string_view line);

  const supervisor_setup_t setup_;
  std::mutex control_; // start and stop, one at a time
  std::mutex mutex_;   // everything below
  std::condition_variable changed_;
  status_t status_;
  unsigned short engine_port_ = 0;
  std::string certificate_path_;
  bool stop_ = false;
  bool wake_ = false;
  std::string presence_;
  std::uint64_t presence_generation_ = 0;
  std::jthread thread_;
};

// The process-wide instance.
supervisor_t& supervisor();

} // namespace link_client::detail
