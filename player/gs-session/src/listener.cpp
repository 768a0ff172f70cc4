#include "gs_session/listener.h"

#include <string>
#include <system_error>
#include <thread>

#include <pthread.h>

namespace gs_session::listener {

Callbacks::Callbacks(std::shared_ptr<ConnectionListener> listener,
                     std::shared_ptr<std::atomic<bool>> interrupted)
    : listener_{std::move(listener)}, interrupted_{std::move(interrupted)} {
  if (!interrupted_) {
    interrupted_ = std::make_shared<std::atomic<bool>>(false);
  }
}

void Callbacks::connection_terminated(std::int32_t error_code) {
  if (interrupted()) {
    return;
  }
  // The exchange keeps the report single when several stream threads fail at once.
  if (terminated_.exchange(true)) {
    return;
  }
  try {
    // The thread holds the listener itself, so the report survives the connection.
    std::thread{[listener = listener_, error_code] {
      ::pthread_setname_np(::pthread_self(), "AsyncTerm");
      listener->connection_terminated(error_code);
    }}.detach();
  } catch (const std::system_error& e) {
    listener_->log_message("Failed to create termination thread: " + e.code().message() + "\n");
  }
}

} // namespace gs_session::listener
