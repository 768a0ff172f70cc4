#pragma once
// The WebTransport sidecar's supervisor as a class. The program, the clock its waits run on
// and the jitter of its back-off are given to it, so that a scripted sidecar can stand in for
// tallowfen-wt and its waits can be seen without being spent; webtransport::start and stop
// drive one process-wide instance with the real program, the steady clock and its own
// Mersenne Twister.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/wait_clock.h"
#include "guest_links/child_process.h"
#include "guest_links/restart_jitter.h"

namespace webtransport::detail {

using links::jitter_f;

class supervisor_t {
public:
  supervisor_t(std::filesystem::path program, std::shared_ptr<util::wait_clock_t> clock,
               jitter_f jitter);
  ~supervisor_t();
  supervisor_t(const supervisor_t&) = delete;
  supervisor_t& operator=(const supervisor_t&) = delete;

  // The supervisor thread, once; nothing when the option is off or the certificate unreadable.
  void start(std::uint16_t viewer_port, const std::string& viewer_cert_pem);
  // Ends the sidecar (2 s after its input closes, then a kill) and joins the thread.
  void stop();

private:
  enum class end_e { stopped, failed_start, exited };
  struct run_t {
    end_e end = end_e::exited;
    links::exit_t exit;
  };

  void supervise(std::stop_token token);
  run_t run_once(const std::stop_token& token);
  // Until the sidecar ends (false) or a stop is asked for (true).
  bool watch(links::child_process_t& child, const std::stop_token& token);
  // Waits up to the time or until a stop; true when stopping.
  bool wait_for_stop(const std::stop_token& token, std::chrono::milliseconds time);
  std::vector<std::string> arguments() const;

  const std::filesystem::path program_;
  const std::shared_ptr<util::wait_clock_t> clock_;
  const jitter_f jitter_;

  mutable std::mutex mutex_; // every member below
  std::condition_variable wake_;
  bool stopping_ = false;
  std::uint16_t engine_port_ = 0;
  std::string engine_cert_sha256_;
  std::jthread thread_;
};

} // namespace webtransport::detail
