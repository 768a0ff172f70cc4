#pragma once
// The owner proxy's client of the local administration API: HTTPS over loopback, one client per
// request, accepting only the peer whose leaf certificate equals the engine's own. The
// exchanges run on a thread of their own, so a slow administration API never holds a thread
// of the viewer server.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "net/http_server.h"

namespace webrtc_viewer {

struct upstream_target_t {
  std::string address; // a numeric address
  std::uint16_t port = 0;
  std::string cert_file; // PEM; the peer must present this very certificate
  std::chrono::milliseconds timeout{15000};
};

struct upstream_request_t {
  std::string method;
  std::string target; // path and query
  http_server::fields_t headers;
  std::string body;
};

struct upstream_reply_t {
  unsigned status = 0;
  std::string status_line;  // such as "200 OK"
  std::string content_type; // empty when the upstream sent none
  std::string body;
};

// The reply, or the failure's text.
using upstream_result_t = std::variant<upstream_reply_t, std::string>;

// Starts one exchange and returns at once; done runs once, on the exchange thread, within the
// target's time-out.
void exchange_upstream(const upstream_target_t& target, upstream_request_t request,
                       std::function<void(upstream_result_t)> done);

} // namespace webrtc_viewer
