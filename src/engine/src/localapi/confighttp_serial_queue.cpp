#include "localapi/confighttp_serial_queue.h"

#include <exception>
#include <utility>

#include "core/logging.h"
#include "core/thread_name.h"

namespace confighttp {

serial_queue_t::serial_queue_t(std::string thread_name, std::string label, at_end_e at_end)
    : thread_name_{std::move(thread_name)}, label_{std::move(label)}, at_end_{at_end},
      thread_{[this](std::stop_token stop) { run(stop); }} {}

serial_queue_t::~serial_queue_t() {
  thread_.request_stop();
}

void serial_queue_t::push(std::function<void()> job) {
  std::lock_guard lg{mutex_};
  jobs_.push_back(std::move(job));
  cv_.notify_one();
}

void serial_queue_t::run(const std::stop_token& stop) {
  platf::set_thread_name(thread_name_);
  std::unique_lock lk{mutex_};
  while (true) {
    cv_.wait(lk, stop, [&] { return !jobs_.empty(); });
    if (jobs_.empty() || (at_end_ == at_end_e::drop_queued && stop.stop_requested())) {
      return;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lk.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      TF_LOG(error) << "confighttp: " << label_ << " failed: " << e.what();
    }
    job = nullptr;
    lk.lock();
  }
}

} // namespace confighttp
