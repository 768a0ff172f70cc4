#pragma once
// A value with the mutex that guards it, for state read and replaced by several threads.

#include <mutex>
#include <utility>

namespace sync_util {

template <class T, class M = std::mutex> class sync_t {
public:
  using value_t = T;
  using mutex_t = M;

  sync_t() = default;
  template <class... Args> explicit sync_t(Args&&... args) : raw{std::forward<Args>(args)...} {}

  // Hold lock() while reading or writing raw.
  std::lock_guard<M> lock() { return std::lock_guard<M>{mutex_}; }
  M& mutex() { return mutex_; }

  T raw{};

private:
  M mutex_;
};

} // namespace sync_util
