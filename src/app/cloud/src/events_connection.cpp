// One events socket over Boost.Beast: the address and the bearer header, the opening (TCP, TLS
// with the client's configuration for "wss", the upgrade) under the client's connect and
// whole-request limits, then pings on the 25-second schedule while every text frame is
// decoded and handled in turn. A socket whose ping goes unanswered for a whole interval ends.

#include "events_connection.h"

#include <optional>

#include "tls/tls.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include <algorithm>
#include <functional>

namespace cloud {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// One event loop runs every step, so the socket, resolver and timers name its executor.
using executor_t = asio::io_context::executor_type;
using socket_t = asio::basic_stream_socket<tcp, executor_t>;
using resolver_t = asio::ip::basic_resolver<tcp, executor_t>;
using loop_timer_t =
    asio::basic_waitable_timer<std::chrono::steady_clock,
                               asio::wait_traits<std::chrono::steady_clock>, executor_t>;
// This client never offers permessage-deflate, so the streams are built without it.
using plain_socket_t = websocket::stream<socket_t, false>;
using tls_socket_t = websocket::stream<beast::ssl_stream<socket_t>, false>;

constexpr auto ping_period = std::chrono::seconds{25};
constexpr std::string_view ping_text = R"({"type":"ping"})";
// The client's own limits, when it has no HTTP client to take them from.
constexpr auto default_connect_limit = std::chrono::seconds{8};
constexpr auto default_open_limit = std::chrono::seconds{20};

struct address_t {
  bool secure = false;
  std::string host; // without brackets
  std::string port;
  std::string authority; // the Host header: as the address names it
  std::string target;
};

// The socket address split for the connection; none (with why) when it cannot be used.
std::optional<address_t> split_address(const std::string& url, std::string& error) {
  address_t address;
  const auto scheme_end = url.find("://");
  const std::string scheme = scheme_end == std::string::npos ? "" : url.substr(0, scheme_end);
  if (scheme != "ws" && scheme != "wss") {
    error = "the events address " + url + " is not a WebSocket address";
    return std::nullopt;
  }
  address.secure = scheme == "wss";
  const auto rest = scheme_end + 3;
  const auto slash = url.find('/', rest);
  address.authority = url.substr(rest, slash == std::string::npos ? std::string::npos : slash - rest);
  address.target = slash == std::string::npos ? "/" : url.substr(slash);
  std::string port;
  if (!address.authority.empty() && address.authority.front() == '[') {
    const auto close = address.authority.find(']');
    if (close != std::string::npos) {
      address.host = address.authority.substr(1, close - 1);
      if (close + 1 < address.authority.size() && address.authority[close + 1] == ':') {
        port = address.authority.substr(close + 2);
      } else if (close + 1 != address.authority.size()) {
        address.host.clear();
      }
    }
  } else {
    const auto colon = address.authority.rfind(':');
    address.host = address.authority.substr(0, colon);
    if (colon != std::string::npos) {
      port = address.authority.substr(colon + 1);
    }
  }
  const bool digits = !port.empty() && port.size() <= 5 &&
                      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (port.empty()) {
    port = address.secure ? "443" : "80";
  } else if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535) {
    address.host.clear();
  }
  if (address.host.empty() || address.authority.find_first_of("@ ") != std::string::npos) {
    error = "the events address " + url + " names no usable host";
    return std::nullopt;
  }
  address.port = port;
  return address;
}

// What a header value may hold: visible ASCII, blanks and tabs.
bool valid_header_value(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte < 0x7f);
  });
}

bool is_ip_literal(const std::string& host) {
  beast::error_code ignored;
  asio::ip::make_address(host, ignored);
  return !ignored;
}

struct limits_t {
  std::chrono::steady_clock::duration connect = default_connect_limit;
  std::chrono::steady_clock::duration open = default_open_limit;
};

std::string seconds_text(std::chrono::steady_clock::duration duration) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// The plain socket has no step between TCP and the upgrade; the TLS socket its handshake,
// naming the host for the server and the verifier.
void secure_step(plain_socket_t&, const address_t&, std::function<void(beast::error_code)> next) {
  next({});
}
void secure_step(tls_socket_t& socket, const address_t& address,
                 std::function<void(beast::error_code)> next) {
  if (!is_ip_literal(address.host)) {
    SSL_set_tlsext_host_name(socket.next_layer().native_handle(), address.host.c_str());
  }
  socket.next_layer().async_handshake(asio::ssl::stream_base::client, std::move(next));
}

// The connection on either socket, from the first TCP step until it ends.
template <class Socket>
std::optional<CloudError> converse(asio::io_context& io, Socket& socket, const address_t& address,
                                   const std::string& token, limits_t limits, Cloud& cloud,
                                   const EventHooks& hooks, EventsEnv& env) {
  auto& lowest = beast::get_lowest_layer(socket);
  resolver_t resolver(io.get_executor());
  std::unique_ptr<EventsTimer> connect_limit;
  std::unique_ptr<EventsTimer> open_limit;
  std::unique_ptr<EventsTimer> ping;
  beast::flat_buffer buffer;
  bool done = false;
  std::optional<CloudError> outcome;

  // Ends the connection: the timers and pending steps go; no closing handshake is started.
  const auto finish = [&](std::optional<CloudError> result) {
    if (done) {
      return;
    }
    done = true;
    outcome = std::move(result);
    connect_limit.reset();
    open_limit.reset();
    ping.reset();
    resolver.cancel();
    beast::error_code ignored;
    lowest.close(ignored);
    io.stop();
  };
  const auto failed = [&](beast::error_code code) { finish(offline(code.message())); };

  // Pings on the schedule of the opening: 25 s after it, then every 25 s; a ping that is late
  // (a frame's handling took long) goes at once. The cloud answers each with a pong: a socket
  // that heard nothing for a whole interval after a ping went half-open, and would otherwise
  // show the app online for ever. Late pings sent together count from the first of them.
  auto ping_at = env.now();
  std::optional<EventsEnv::clock::time_point> unanswered_since;
  std::function<void()> schedule_ping = [&] {
    ping_at += ping_period;
    const auto delay = std::max(ping_at - env.now(), EventsEnv::clock::duration::zero());
    ping = env.after(io, delay, [&] {
      if (done) {
        return;
      }
      if (unanswered_since && env.now() - *unanswered_since >= ping_period) {
        return finish(offline("events socket stopped answering"));
      }
      if (!unanswered_since) {
        unanswered_since = env.now();
      }
      socket.text(true);
      socket.async_write(asio::buffer(ping_text.data(), ping_text.size()),
                         [&](beast::error_code code, std::size_t) {
                           if (done) {
                             return;
                           }
                           if (code) {
                             return failed(code);
                           }
                           schedule_ping();
                         });
    });
  };

  std::function<void()> read = [&] {
    socket.async_read(buffer, [&](beast::error_code code, std::size_t) {
      if (done) {
        return;
      }
      if (code == websocket::error::closed) {
        return finish(offline("events socket closed by the server"));
      }
      if (code == asio::error::eof || code == asio::ssl::error::stream_truncated) {
        return finish(offline("events socket closed"));
      }
      if (code) {
        return failed(code);
      }
      unanswered_since.reset();
      if (!socket.got_text()) {
        buffer.consume(buffer.size());
        return read();
      }
      const std::string text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      // The session was dropped, renewed or replaced since the socket opened: this socket's
      // token no longer speaks for the app; the next one opens with the new token.
      if (!cloud.holds_token(token)) {
        return finish(std::nullopt);
      }
      const auto frame = decode_event_frame(text);
      auto handled = hooks.handle ? hooks.handle(cloud, frame, text) : log_unknown_event(frame, text);
      if (handled) {
        return finish(std::move(handled));
      }
      if (!done) {
        read();
      }
    });
  };

  const auto opened = [&](beast::error_code code) {
    if (done) {
      return;
    }
    if (code) {
      return failed(code);
    }
    open_limit.reset();
    ping_at = env.now();
    schedule_ping();
    read();
  };

  connect_limit = env.after(io, limits.connect, [&] {
    finish(offline("the events socket's connection did not open within " +
                   seconds_text(limits.connect)));
  });
  open_limit = env.after(io, limits.open, [&] {
    finish(offline("the events socket did not open within " + seconds_text(limits.open)));
  });
  resolver.async_resolve(address.host, address.port, [&](beast::error_code code,
                                                         const resolver_t::results_type& found) {
    if (done) {
      return;
    }
    if (code) {
      return failed(code);
    }
    asio::async_connect(lowest, found, [&](beast::error_code code, const tcp::endpoint&) {
      if (done) {
        return;
      }
      if (code) {
        return failed(code);
      }
      connect_limit.reset();
      secure_step(socket, address, [&](beast::error_code code) {
        if (done) {
          return;
        }
        if (code) {
          return failed(code);
        }
        socket.set_option(websocket::stream_base::decorator([&token](websocket::request_type& request) {
          request.set(http::field::authorization, "Bearer " + token);
        }));
        socket.async_handshake(address.authority, address.target, opened);
      });
    });
  });
  io.run();
  return outcome;
}

class SteadyTimer final : public EventsTimer {
public:
  SteadyTimer(asio::io_context& loop, std::chrono::steady_clock::duration delay,
              std::function<void()> fire)
      : m_timer(loop.get_executor()), m_alive(std::make_shared<bool>(true)) {
    m_timer.expires_after(delay);
    // A wait that completed just before the timer was dropped is already queued, and the
    // cancel no longer reaches it.
    m_timer.async_wait([fire = std::move(fire), alive = m_alive](beast::error_code code) {
      if (!code && *alive) {
        fire();
      }
    });
  }
  ~SteadyTimer() override {
    *m_alive = false;
    m_timer.cancel();
  }

private:
  loop_timer_t m_timer;
  std::shared_ptr<bool> m_alive; // read and written on the loop's thread only
};

class SteadyEnv final : public EventsEnv {
public:
  clock::time_point now() override { return clock::now(); }
  bool wait(clock::duration delay, WakeNotifier& wake) override {
    wake.wait_for(delay);
    return true;
  }
  bool wait_for_wake(WakeNotifier& wake) override {
    wake.wait();
    return true;
  }
  std::unique_ptr<EventsTimer> after(asio::io_context& loop, clock::duration delay,
                                     std::function<void()> fire) override {
    return std::make_unique<SteadyTimer>(loop, delay, std::move(fire));
  }
};

} // namespace

std::optional<CloudError> run_connection(Cloud& cloud, const EventHooks& hooks, EventsEnv& env) {
  auto got = cloud.session_token();
  if (auto* error = std::get_if<CloudError>(&got)) {
    return std::move(*error);
  }
  const std::string token = std::get<std::string>(std::move(got));
  std::string problem;
  const auto address = split_address(events_url(cloud), problem);
  if (!address) {
    return offline(problem);
  }
  if (!valid_header_value(token)) {
    return CloudError{"token", "bad token", "null"};
  }
  limits_t limits;
  if (const auto& client = cloud.http_client()) {
    limits.connect = client->options().connect_timeout;
    limits.open = client->options().request_timeout;
  }

  asio::io_context io;
  env.running(&io);
  std::optional<CloudError> outcome;
  if (!address->secure) {
    plain_socket_t socket(io.get_executor());
    outcome = converse(io, socket, *address, token, limits, cloud, hooks, env);
  } else {
    const auto& client = cloud.http_client();
    if (!client || !client->config()) {
      env.running(nullptr);
      return offline("no TLS configuration for the events socket");
    }
    asio::ssl::context context(asio::ssl::context::tls_client);
    const auto verifier = tls::install_verifier(context.native_handle(), client->config(), address->host);
    tls_socket_t socket(io.get_executor(), context);
    outcome = converse(io, socket, *address, token, limits, cloud, hooks, env);
  }
  env.running(nullptr);
  return outcome;
}

std::unique_ptr<EventsEnv> steady_env() { return std::make_unique<SteadyEnv>(); }

} // namespace cloud
