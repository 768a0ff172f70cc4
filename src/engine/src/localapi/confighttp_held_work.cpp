// The lanes of held work: one thread and one queue each, kept by name.
#include "localapi/confighttp_held_work.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/logging.h"
#include "core/thread_name.h"

namespace confighttp {

namespace {

class lane_t {
public:
  explicit lane_t(std::string name) : name_{std::move(name)} {
    thread_ = std::jthread{[this](std::stop_token stop) { run(stop); }};
  }
  // Requests the stop and joins: the job running now finishes first.
  ~lane_t() { thread_.request_stop(); }

  void push(std::function<void()> job) {
    std::lock_guard lg{mutex_};
    jobs_.push_back(std::move(job));
    cv_.notify_one();
  }

private:
  void run(std::stop_token stop) {
    platf::set_thread_name("confighttp::held");
    std::unique_lock lk{mutex_};
    while (cv_.wait(lk, stop, [&] { return !jobs_.empty(); })) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lk.unlock();
      try {
        job();
      } catch (const std::exception& e) {
        TF_LOG(error) << "confighttp: held " << name_ << " work failed: " << e.what();
      }
      job = nullptr; // an unanswered reply closes here, not with the next job
      lk.lock();
    }
  }

  std::string name_;
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::deque<std::function<void()>> jobs_;
  std::jthread thread_;
};

std::mutex lanes_mutex;
std::map<std::string, std::unique_ptr<lane_t>, std::less<>>& lanes() {
  static std::map<std::string, std::unique_ptr<lane_t>, std::less<>> map;
  return map;
}

} // namespace

void run_held(std::string_view lane, std::function<void()> job) {
  std::lock_guard lg{lanes_mutex};
  auto& map = lanes();
  auto it = map.find(lane);
  if (it == map.end()) {
    it = map.emplace(std::string{lane}, std::make_unique<lane_t>(std::string{lane})).first;
  }
  it->second->push(std::move(job));
}

void stop_held_work() {
  std::map<std::string, std::unique_ptr<lane_t>, std::less<>> ending;
  {
    std::lock_guard lg{lanes_mutex};
    ending.swap(lanes());
  }
  ending.clear(); // joined outside the lock: a job that is ending may still call run_held
}

} // namespace confighttp
