#include "signal_thread.h"

#include <atomic>
#include <pthread.h>
#include <signal.h>
#include <thread>

#include "platform/common.h"

namespace signal_thread {
namespace {
sigset_t engine_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

class thread_t : public handle_t {
public:
  explicit thread_t(std::function<void(int)> on_signal) : on_signal_{std::move(on_signal)} {
    thread_ = std::thread{[this] { run(); }};
  }

  ~thread_t() override {
    stopping_ = true;
    // Wake the waiter with a signal of its own set; it sees the flag and leaves.
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }

private:
  void run() {
    platf::set_thread_name("signal::handler");
    auto set = engine_signals();
    while (true) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) {
        continue;
      }
      if (stopping_) {
        return;
      }
      on_signal_(sig);
    }
  }

  std::function<void(int)> on_signal_;
  std::atomic_bool stopping_{false};
  std::thread thread_;
};
} // namespace

void block_signals() {
  auto set = engine_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::unique_ptr<handle_t> start(std::function<void(int)> on_signal) {
  return std::make_unique<thread_t>(std::move(on_signal));
}

} // namespace signal_thread
