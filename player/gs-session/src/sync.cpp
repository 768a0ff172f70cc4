#include "gs_session/sync.h"

namespace gs_session::sync {

void Event::set() {
  {
    std::lock_guard lock{mutex_};
    flag_ = true;
  }
  cv_.notify_all();
}

void Event::wait() {
  std::unique_lock lock{mutex_};
  cv_.wait(lock, [this] { return flag_; });
}

void Event::reset() {
  std::lock_guard lock{mutex_};
  flag_ = false;
}

void Event::wait_and_reset() {
  std::unique_lock lock{mutex_};
  cv_.wait(lock, [this] { return flag_; });
  flag_ = false;
}

} // namespace gs_session::sync
