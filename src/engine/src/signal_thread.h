#pragma once
// Signal hand-over: SIGINT and SIGTERM are blocked in every thread and taken by one
// ordinary thread, so that the engine's handler bodies may lock, log and allocate.

#include <functional>
#include <memory>

namespace signal_thread {

// Blocks SIGINT and SIGTERM in the calling thread; threads created afterwards inherit
// the mask. Call first thing in main, before any thread exists.
void block_signals();

class handle_t {
public:
  virtual ~handle_t() = default;
};

// Starts the thread that waits for SIGINT and SIGTERM and calls on_signal(sig) for each.
// Releasing the handle stops and joins the thread.
[[nodiscard]] std::unique_ptr<handle_t> start(std::function<void(int)> on_signal);

} // namespace signal_thread
