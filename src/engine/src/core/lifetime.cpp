#include "core/lifetime.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <signal.h>
#include <thread>
#include <unistd.h>

namespace lifetime {
char** argv = nullptr;
std::atomic_int desired_exit_code{0};

void exit_brindlow(int code, bool async) {
  int expected = 0;
  desired_exit_code.compare_exchange_strong(expected, code);
  // Every thread blocks SIGINT; the engine's signal thread picks it up and runs the
  // same handler body as for a signal from outside.
  ::kill(::getpid(), SIGINT);
  if (async) {
    return;
  }
  while (true) {
    std::this_thread::sleep_for(std::chrono::seconds{1});
  }
}

void debug_trap() {
  std::raise(SIGTRAP);
  // SIGTRAP may be blocked or handled by a debugger; never return from here.
  std::abort();
}

char** get_argv() { return argv; }
} // namespace lifetime
