#include "core/app_state.h"

namespace core {

void WakeSignal::notify() {
  std::lock_guard lock(m_mutex);
  if (m_waiting > m_wakes) {
    ++m_wakes;
    m_wake.notify_all();
  } else {
    m_pending = true;
  }
}

void WakeSignal::wait() {
  wait_until(std::chrono::steady_clock::time_point::max());
}

bool WakeSignal::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(m_mutex);
  if (m_pending) {
    m_pending = false;
    return true;
  }
  ++m_waiting;
  bool woken = false;
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    m_wake.wait(lock, [this] { return m_wakes > 0; });
    woken = true;
  } else {
    woken = m_wake.wait_until(lock, deadline, [this] { return m_wakes > 0; });
  }
  --m_waiting;
  if (woken) {
    --m_wakes;
  }
  return woken;
}

std::shared_ptr<engine::Engine> AppState::engine() const {
  std::shared_lock lock(m_engine_lock);
  return m_engine;
}

void AppState::set_engine(std::shared_ptr<engine::Engine> link) {
  std::unique_lock lock(m_engine_lock);
  m_engine = std::move(link);
}

void AppState::watch_engine_closely() {
  fast_poll_until.set(std::chrono::steady_clock::now() + fast_poll_window);
}

bool AppState::fast_polling() const {
  const auto until = fast_poll_until.get();
  return until && *until > std::chrono::steady_clock::now();
}

} // namespace core
