#pragma once
// One thread that runs jobs one after the other in the order they came: the local API's
// worker and each lane of held work. A job that throws is logged and the queue goes on; a
// job is dropped right after it ran, so a reply it left unanswered closes then.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace confighttp {

class serial_queue_t {
public:
  // What is still queued when the queue ends: run first, or dropped unanswered.
  enum class at_end_e { run_queued, drop_queued };

  // thread_name names the thread; label names the queue in its error lines.
  serial_queue_t(std::string thread_name, std::string label, at_end_e at_end);
  // Requests the stop and joins: the job running now finishes first.
  ~serial_queue_t();
  serial_queue_t(const serial_queue_t&) = delete;
  serial_queue_t& operator=(const serial_queue_t&) = delete;

  void push(std::function<void()> job);

private:
  void run(const std::stop_token& stop);

  std::string thread_name_;
  std::string label_;
  at_end_e at_end_;
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::deque<std::function<void()>> jobs_;
  std::jthread thread_; // last: started once the rest exists
};

} // namespace confighttp
