#pragma once
// Blocking work (a read of standard input, the tunnel, which keeps threads of its own) run on
// a thread of its own while the command's task waits without holding up the runtime.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <stop_token>

namespace link_client {

// Completes when the work has returned; an exception it throws comes out here.
boost::asio::awaitable<void> on_own_thread(std::function<void()> work);

// The same within `limit`: false when the limit came first. The work is then asked to stop
// and waited for, so nothing it uses outlives the caller.
boost::asio::awaitable<bool> on_own_thread_within(std::chrono::steady_clock::duration limit,
                                                  std::function<void(std::stop_token)> work);

} // namespace link_client
