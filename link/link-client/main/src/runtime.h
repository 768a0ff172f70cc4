#pragma once
// The asynchronous runtime the commands run in: a pool of worker threads, one per online
// processor, for the tasks a command starts; the command's own task runs on the thread that
// drives it.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace link_client {

class runtime_t {
public:
  explicit runtime_t(unsigned workers);
  ~runtime_t(); // stops the workers and waits for them
  runtime_t(const runtime_t&) = delete;
  runtime_t& operator=(const runtime_t&) = delete;

  // Where a command starts its tasks (timers and I/O included).
  boost::asio::io_context& tasks() { return tasks_; }

  // Runs the task on the calling thread until it completes, and returns its result.
  std::uint8_t drive(std::function<boost::asio::awaitable<std::uint8_t>()> task);

private:
  boost::asio::io_context tasks_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
      keep_running_;
  std::vector<std::thread> workers_;
};

// The number of processors online now, at least 1.
unsigned online_processors();

} // namespace link_client
