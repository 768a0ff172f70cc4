#include "webshell/runtime.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <memory>
#include <thread>

namespace webshell::runtime {
namespace {

// Both pools live for the whole process: tasks may still run while it exits, and joining
// them then could wait for ever.
boost::asio::thread_pool& tasks() {
  static auto* pool =
      new boost::asio::thread_pool(std::max(2u, std::min(8u, std::thread::hardware_concurrency())));
  return *pool;
}

boost::asio::thread_pool& blocking() {
  static auto* pool = new boost::asio::thread_pool(16);
  return *pool;
}

} // namespace

void spawn(std::function<void()> task) {
  boost::asio::post(tasks(), std::move(task));
}

void spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<boost::asio::steady_timer>(tasks(), delay);
  timer->async_wait([timer, task = std::move(task)](const boost::system::error_code&) { task(); });
}

std::future<void> spawn_blocking(std::function<void()> work) {
  auto job = std::make_shared<std::packaged_task<void()>>(std::move(work));
  auto done = job->get_future();
  boost::asio::post(blocking(), [job] { (*job)(); });
  return done;
}

} // namespace webshell::runtime
