// One lease connection over Boost.Beast: TLS pinned to the engine's certificate, the upgrade
// with the app token, then a heartbeat every second while reading for the engine's close.

#include "lease/lease.h"

#include "engine/engine.h"
#include "tls/tls.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <functional>
#include <optional>

namespace lease {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// One event loop runs every step, so the socket and timers name its executor rather than a
// type-erased one.
using executor_t = asio::io_context::executor_type;
using socket_t = asio::basic_stream_socket<tcp, executor_t>;
using loop_timer_t =
    asio::basic_waitable_timer<std::chrono::steady_clock,
                               asio::wait_traits<std::chrono::steady_clock>, executor_t>;

constexpr auto connect_limit = std::chrono::seconds{5};
constexpr auto heartbeat = std::chrono::seconds{1};

// The steady clock's deadline: one timer on the attempt's loop.
class SteadyDeadline final : public ConnectDeadline {
public:
  void start(asio::io_context& loop, std::chrono::steady_clock::duration limit,
             std::function<void()> expired) override {
    m_timer.emplace(loop.get_executor());
    m_timer->expires_after(limit);
    m_timer->async_wait([expired = std::move(expired)](beast::error_code code) {
      if (!code) {
        expired();
      }
    });
  }
  void cancel() override {
    if (m_timer) {
      m_timer->cancel();
    }
  }

private:
  std::optional<loop_timer_t> m_timer;
};

bool valid_header_value(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    return c == '\r' || c == '\n' || c == '\0';
  });
}

} // namespace

std::optional<LeaseState> attempt(const engine::Engine& link, const std::function<void()>& on_held,
                                  const std::atomic<bool>* stop, ConnectDeadline* given) {
  const auto& features = link.info().features;
  const bool listed = !features.empty();
  if (listed && !link.info().has_feature("app_lease")) {
    return Unsupported{};
  }
  const auto pin = tls::parse_fingerprint(link.info().cert_sha256);
  if (!pin) {
    return Failed{"no engine certificate"};
  }
  const std::string token = link.token();
  if (!valid_header_value(token)) {
    return Failed{"bad token"};
  }

  asio::io_context io;
  asio::ssl::context tls_context(asio::ssl::context::tls_client);
  const auto verifier = tls::install_verifier(tls_context.native_handle(), tls::pinned_config(*pin));
  // This client never offers permessage-deflate, so the stream is built without it.
  websocket::stream<beast::ssl_stream<socket_t>, false> socket(io.get_executor(), tls_context);
  http::response<http::string_body> refusal;
  beast::error_code error;
  // Asynchronous steps under one deadline: a server that accepts but never answers must not
  // hold the lease task. Once it passes, the socket is closed under the pending step.
  auto& tcp_layer = beast::get_lowest_layer(socket);
  SteadyDeadline steady;
  ConnectDeadline& deadline = given != nullptr ? *given : steady;
  bool answered = false;
  bool timed_out = false;
  const auto settle = [&](beast::error_code code) {
    error = code;
    answered = true;
    deadline.cancel();
  };
  deadline.start(io, connect_limit, [&] {
    if (!answered) {
      timed_out = true;
      beast::error_code ignored;
      tcp_layer.close(ignored);
    }
  });
  tcp_layer.async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), link.admin_port()),
      [&](beast::error_code code) {
        if (code) {
          settle(code);
          return;
        }
        socket.next_layer().async_handshake(
            asio::ssl::stream_base::client, [&](beast::error_code code) {
              if (code) {
                settle(code);
                return;
              }
              socket.set_option(websocket::stream_base::decorator(
                  [&token](websocket::request_type& request) {
                    request.set(engine::token_header, token);
                    request.set(http::field::sec_websocket_protocol, "tallowfen-app-lease");
                  }));
              socket.async_handshake(refusal, "127.0.0.1:" + std::to_string(link.admin_port()),
                                     "/api/app/lease", settle);
            });
      });
  io.run();
  io.restart();
  if (timed_out) {
    return Failed{"the engine did not answer"};
  }
  if (error == websocket::error::upgrade_declined || (error && refusal.result_int() != 0 &&
                                                      refusal.result_int() != 101)) {
    const int status = static_cast<int>(refusal.result_int());
    switch (status) {
    case 401:
      link.reload_token();
      return Failed{"the engine did not accept this app's token"};
    case 403:
      return Failed{"the engine only accepts the lease from this computer"};
    case 409:
      return Taken{};
    default:
      if ((status == 404 || status == 426) && !listed) {
        return Unsupported{};
      }
      return Failed{"the engine answered HTTP " + std::to_string(status)};
    }
  }
  if (error) {
    return Failed{error.message()};
  }

  on_held();
  // Heartbeats on a timer whose first tick is now; reads only to learn of the close.
  std::optional<LeaseState> outcome;
  loop_timer_t timer(io.get_executor());
  beast::flat_buffer buffer;
  bool writing = false;
  std::function<void()> beat;
  std::function<void()> read;
  auto finish = [&](std::optional<LeaseState> result) {
    outcome = std::move(result);
    timer.cancel();
    // The engine's close may have shut the socket already.
    beast::error_code ignored;
    beast::get_lowest_layer(socket).cancel(ignored);
    io.stop();
  };
  static const std::string hb = "hb";
  beat = [&] {
    if (stop != nullptr && stop->load()) {
      finish(std::nullopt);
      return;
    }
    if (!writing) {
      writing = true;
      socket.text(true);
      socket.async_write(asio::buffer(hb), [&](beast::error_code code, std::size_t) {
        writing = false;
        if (code) {
          finish(Failed{code.message()});
        }
      });
    }
    timer.expires_after(heartbeat);
    timer.async_wait([&](beast::error_code code) {
      if (!code) {
        beat();
      }
    });
  };
  read = [&] {
    socket.async_read(buffer, [&](beast::error_code code, std::size_t) {
      if (code == websocket::error::closed || code == asio::error::eof ||
          code == asio::ssl::error::stream_truncated) {
        finish(std::nullopt);
        return;
      }
      if (code) {
        finish(Failed{code.message()});
        return;
      }
      buffer.consume(buffer.size());
      read();
    });
  };
  beat();
  read();
  io.run();
  return outcome;
}

} // namespace lease
