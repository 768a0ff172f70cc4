#pragma once
// The public funnel address of the viewer port, asked of the tailnet tool and kept for 30 s.
// The tool may take up to 3 s: request handlers use the asynchronous form, so that no I/O
// thread of the viewer server waits on it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "net/http_server.h"
#include "net/webrtc_transport_funnel.h"

namespace webrtc_viewer {

using funnel_result_t = std::optional<webrtc_transport::funnel_endpoint_t>;

// One cached query. The clock is injected so that the 30 s can be walked in tests.
class funnel_cache_t {
public:
  using clock_t = std::function<std::chrono::steady_clock::time_point()>;
  explicit funnel_cache_t(clock_t clock);

  // The cached answer while it is younger than 30 s, else a new query of the tool for the
  // given local port. Blocks while a query runs (callers behind it wait and share its answer).
  funnel_result_t get(std::uint16_t local_port);
  // The cached answer when it is fresh, without running anything.
  std::optional<funnel_result_t> fresh();

private:
  clock_t clock_;
  std::mutex mutex_;
  bool queried_ = false;
  std::chrono::steady_clock::time_point queried_at_{};
  funnel_result_t result_;
};

// The process-wide cache for the viewer port (real clock); blocks during a query.
funnel_result_t funnel_endpoint();

// Calls done at once when the answer is cached, else runs the query on a worker thread (one at
// a time; callers meanwhile join it) and calls done there.
void funnel_endpoint_async(std::function<void(funnel_result_t)> done);

// The viewer server's request hook: when the client guard will ask for the funnel address (a
// loopback request with forwarding headers under "auto") and no fresh answer is cached, the
// answer is fetched on the worker first and the request dispatched after it; every other
// request goes through at once.
bool funnel_request_hook(const http_server::request_ptr& request, std::function<void()> resume);

} // namespace webrtc_viewer
