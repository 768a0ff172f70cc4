#include "forced_exit.h"

#include "platform/common.h"

namespace lifetime {

forced_exit_t::forced_exit_t(std::function<void()> action) : action_{std::move(action)} {}

forced_exit_t::~forced_exit_t() { disarm(); }

void forced_exit_t::arm(clock::duration delay) {
  std::lock_guard lg{mutex_};
  if (disarmed_) {
    return;
  }
  auto deadline = clock::now() + delay;
  if (!deadline_ || deadline < *deadline_) {
    deadline_ = deadline;
  }
  if (!thread_.joinable()) {
    thread_ = std::thread{&forced_exit_t::run, this};
  }
  cv_.notify_all();
}

void forced_exit_t::disarm() {
  std::unique_lock ul{mutex_};
  disarmed_ = true;
  deadline_.reset();
  cv_.notify_all();
  auto thread = std::move(thread_);
  ul.unlock();
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
    thread.join();
  } else if (thread.joinable()) {
    thread.detach();
  }
}

void forced_exit_t::run() {
  platf::set_thread_name("lifetime::forced_exit");
  std::unique_lock ul{mutex_};
  while (!disarmed_) {
    if (!deadline_) {
      cv_.wait(ul);
      continue;
    }
    if (clock::now() >= *deadline_) {
      deadline_.reset();
      ul.unlock();
      action_();
      return;
    }
    cv_.wait_until(ul, *deadline_);
  }
}

} // namespace lifetime
