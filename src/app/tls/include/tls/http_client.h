#pragma once
// The app's HTTP client: HTTP/1.1 over TLS 1.3 or 1.2 with a verifier of the app's choosing
// (one pinned certificate, or the system's trust), connection and request time limits, and
// a pool of idle connections. Requests block the calling thread: send them from tasks of the
// async runtime, never from the event loop. One client may serve any number of threads.

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tls {

struct ClientConfig;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order, each as given; nothing else but Host and, with a body, its length.
  HttpHeaders headers;
  std::string body; // sent when not empty, or always for a method that carries one
  // A body longer than this fails the request instead of filling memory.
  std::optional<std::size_t> max_body;
  // Replaces the client's request time limit for this request.
  std::optional<std::chrono::milliseconds> timeout;
  // With `sink_write`, the body of a 2xx answer goes to the sink chunk by chunk as it arrives
  // instead of into the response: `sink_open` (when given) once the answer's head is in, then
  // `sink_write` for each chunk. False from either ends the exchange, which then fails. Other
  // answers keep their bodies as usual.
  std::function<bool()> sink_open;
  std::function<bool(std::string_view)> sink_write;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers; // as received, names in their case
  std::string body;    // the whole body
};

enum class FailureKind { invalid, connect, tls, timeout, transfer, too_large };

// No complete answer came. `error` is the error with its causes nested in it (innermost last);
// `after_connect` tells a failure of the exchange from one of making the connection (a
// failed TLS handshake counts as the latter).
struct HttpFailure {
  FailureKind kind = FailureKind::transfer;
  bool after_connect = false;
  std::exception_ptr error;
  // The verifier refused the server's certificate (for a pinned client: not the pinned one).
  bool certificate_refused = false;
  // The answer's status when its head came before the failure (a body over its limit), else 0.
  int status = 0;

  // One line: the error's text, then ": " and each cause's text.
  std::string describe() const;
};

struct HttpResult {
  std::optional<HttpResponse> response;
  std::optional<HttpFailure> failure;
  explicit operator bool() const { return response.has_value(); }
};

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{4000};
  // From the start of the connection until the whole body has been read.
  std::chrono::milliseconds request_timeout{30000};
  // Pooled idle connections are closed after this long.
  std::chrono::milliseconds idle_timeout{3000};
  // Whether the environment's proxy settings apply (never for the pinned clients, whose peers
  // are reached directly).
  bool use_proxy_settings = false;
};

class HttpClient {
public:
  HttpClient(std::shared_ptr<const ClientConfig> config, ClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResult send(const HttpRequest& request) const;

  const ClientOptions& options() const;
  const std::shared_ptr<const ClientConfig>& config() const;

private:
  struct impl_t;
  std::unique_ptr<impl_t> m_impl;
};

// One line for an error and its nested causes, innermost last, joined by ": ".
std::string describe(const std::exception& error);
std::string describe(const std::exception_ptr& error);

} // namespace tls
