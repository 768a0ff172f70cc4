#include "off_runtime.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <thread>

namespace link_client {
namespace {

// What the worker and the waiting task share; the timer wakes the task.
struct handoff_t {
  explicit handoff_t(const boost::asio::any_io_executor& executor) : timer{executor} {}
  boost::asio::steady_timer timer;
  std::atomic<bool> done{false};
  std::exception_ptr failure;
};

std::thread start_worker(std::shared_ptr<handoff_t> handoff,
                         std::function<void(std::stop_token)> work, std::stop_token stop) {
  return std::thread{[handoff, work = std::move(work), stop]() {
    try {
      work(stop);
    } catch (...) {
      handoff->failure = std::current_exception();
    }
    handoff->done = true;
    // The waiting task runs on its executor; the wake-up goes there too, after any wait it
    // set up.
    boost::asio::post(handoff->timer.get_executor(), [handoff] { handoff->timer.cancel(); });
  }};
}

boost::asio::awaitable<void> wait(handoff_t& handoff) {
  boost::system::error_code ignored;
  co_await handoff.timer.async_wait(
      boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
}

} // namespace

boost::asio::awaitable<void> on_own_thread(std::function<void()> work) {
  auto handoff = std::make_shared<handoff_t>(co_await boost::asio::this_coro::executor);
  handoff->timer.expires_at(boost::asio::steady_timer::time_point::max());
  std::thread worker =
      start_worker(handoff, [work = std::move(work)](std::stop_token) { work(); }, {});
  while (!handoff->done) {
    co_await wait(*handoff);
  }
  worker.join();
  if (handoff->failure) {
    std::rethrow_exception(handoff->failure);
  }
}

boost::asio::awaitable<bool> on_own_thread_within(std::chrono::steady_clock::duration limit,
                                                  std::function<void(std::stop_token)> work) {
  auto handoff = std::make_shared<handoff_t>(co_await boost::asio::this_coro::executor);
  handoff->timer.expires_after(limit);
  std::stop_source stop;
  std::thread worker = start_worker(handoff, std::move(work), stop.get_token());
  co_await wait(*handoff);
  const bool in_time = handoff->done;
  if (!in_time) {
    stop.request_stop();
    handoff->timer.expires_at(boost::asio::steady_timer::time_point::max());
    while (!handoff->done) {
      co_await wait(*handoff);
    }
  }
  worker.join();
  if (handoff->failure) {
    std::rethrow_exception(handoff->failure);
  }
  co_return in_time;
}

} // namespace link_client
