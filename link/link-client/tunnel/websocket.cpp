#include "tunnel/websocket.h"

#include "tunnel/link_tls.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace link_client::tunnel {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

using plain_ws_t = websocket::stream<tcp::socket>;
using tls_ws_t = websocket::stream<asio::ssl::stream<tcp::socket>>;

constexpr std::size_t buffer_bytes = 128 * 1024;

// One operation on the I/O thread and the caller that waits for it.
struct op_t {
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  error_code error;
  std::vector<tcp::endpoint> endpoints; // resolved
  bool text = false;
  std::vector<std::uint8_t> received;
  std::uint64_t controls = 0; // pings and pongs seen while it reads

  void finish(error_code code) {
    {
      std::lock_guard lock(mutex);
      done = true;
      error = code;
    }
    wake.notify_all();
  }
};

enum class wait_e { done, timed_out, stopped };

bool connection_ended(const error_code& error) {
  return error == asio::error::eof || error == asio::ssl::error::stream_truncated ||
         error == websocket::error::closed;
}

} // namespace

struct link_socket_t::impl_t {
  explicit impl_t(std::shared_ptr<tunnel_clock_t> clock_) : clock(std::move(clock_)) {}

  std::shared_ptr<tunnel_clock_t> clock;
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;

  // Touched on the I/O thread only, once the first step has started.
  tcp::socket socket{io}; // until a stream takes it over
  std::optional<plain_ws_t> plain;
  std::optional<tls_ws_t> tls;
  websocket::response_type upgrade_response;
  beast::flat_buffer read_buffer;
  std::shared_ptr<op_t> reading; // the handshake read that pings and pongs restart

  // The multiplexer's messages: from its first receive on, a read is under way whenever fewer
  // than `read_ahead` messages wait, so that on a busy tunnel the reader takes what has come
  // without a hand-over to the I/O thread and back for each message.
  static constexpr std::size_t read_ahead = 8;
  struct inbound_t {
    std::mutex mutex;
    std::condition_variable ready;
    // The end or a failure, once there, stays last for every later receive.
    std::deque<link_proto::receive_result_t> results;
    bool reading = false;
    bool over = false;
  } inbound;

  std::atomic<bool> shut{false};

  template <typename F> void on_io(F f) { asio::post(io, std::move(f)); }

  template <typename F> decltype(auto) with_ws(F&& f) {
    if (tls) {
      return f(*tls);
    }
    return f(*plain);
  }

  bool has_ws() const { return tls.has_value() || plain.has_value(); }

  // Every pending operation ends at once, with operation_aborted.
  void abort_io() {
    on_io([this] {
      error_code ignored;
      socket.close(ignored);
      if (plain) {
        beast::get_lowest_layer(*plain).close(ignored);
      }
      if (tls) {
        beast::get_lowest_layer(*tls).close(ignored);
      }
    });
  }

  // Waits for `op` until it is done, the deadline that `deadline_of` gives (asked again after
  // each wake-up, under the op's lock) has come on the clock, or `stop` is asked. An op given
  // up on is aborted and waited for, so nothing of it runs on afterwards.
  template <typename Deadline>
  wait_e wait(op_t& op, Deadline deadline_of, std::stop_token stop, bool abort_on_give_up = true) {
    std::stop_callback on_stop(stop, [&op] {
      std::lock_guard lock(op.mutex);
      op.wake.notify_all();
    });
    std::unique_lock lock(op.mutex);
    wait_e outcome = wait_e::done;
    while (!op.done) {
      if (stop.stop_requested()) {
        outcome = wait_e::stopped;
        break;
      }
      const std::optional<time_point_t> deadline = deadline_of();
      if (!deadline) {
        op.wake.wait(lock);
        continue;
      }
      if (clock->now() >= *deadline) {
        outcome = wait_e::timed_out;
        break;
      }
      clock->wait_until(lock, op.wake, *deadline);
    }
    if (outcome != wait_e::done && abort_on_give_up) {
      abort_io();
      op.wake.wait(lock, [&] { return op.done; });
    }
    return outcome;
  }

  wait_e wait_until(op_t& op, time_point_t deadline, std::stop_token stop) {
    return wait(
        op, [deadline] { return std::optional<time_point_t>(deadline); }, std::move(stop));
  }

  wait_e wait_always(op_t& op) {
    return wait(
        op, [] { return std::optional<time_point_t>(); }, std::stop_token());
  }

  void setup_ws() {
    with_ws([this](auto& ws) {
      ws.read_message_max(link_proto::mux::MAX_FRAME);
      ws.auto_fragment(false);
      ws.write_buffer_bytes(buffer_bytes);
      ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::close || !reading) {
          return;
        }
        {
          std::lock_guard lock(reading->mutex);
          ++reading->controls;
        }
        reading->wake.notify_all();
      });
    });
  }

  // Starts a read of the next message into `op`.
  void start_read(const std::shared_ptr<op_t>& op, bool for_handshake) {
    on_io([this, op, for_handshake] {
      if (!has_ws()) {
        op->finish(asio::error::not_connected);
        return;
      }
      if (for_handshake) {
        reading = op;
      }
      read_buffer.clear();
      with_ws([&](auto& ws) {
        ws.async_read(read_buffer, [this, op, &ws](error_code error, std::size_t) {
          reading.reset();
          if (!error) {
            std::lock_guard lock(op->mutex);
            op->text = ws.got_text();
            op->received.resize(read_buffer.size());
            asio::buffer_copy(asio::buffer(op->received), read_buffer.data());
          }
          op->finish(error);
        });
      });
    });
  }

  // Starts the next read for the multiplexer; the caller has set inbound.reading.
  void read_inbound() {
    on_io([this] {
      if (!has_ws()) {
        inbound_done(asio::error::not_connected, false);
        return;
      }
      read_buffer.clear();
      with_ws([&](auto& ws) {
        ws.async_read(read_buffer, [this, &ws](error_code error, std::size_t) {
          inbound_done(error, !error && ws.got_text());
        });
      });
    });
  }

  // On the I/O thread: one read has ended; the next starts at once while there is room.
  void inbound_done(error_code error, bool text) {
    using status_e = link_proto::receive_result_t::status_e;
    link_proto::receive_result_t result;
    if (connection_ended(error) || (error && shut.load())) {
      result.status = status_e::ended;
    } else if (error) {
      result.status = status_e::failed;
      result.error = error.message();
    } else {
      result.status = status_e::message;
      auto bytes = std::make_shared<std::vector<std::uint8_t>>(read_buffer.size());
      asio::buffer_copy(asio::buffer(*bytes), read_buffer.data());
      result.message.kind =
          text ? link_proto::message_kind_e::text : link_proto::message_kind_e::binary;
      result.message.data = std::move(bytes);
    }
    bool more = false;
    {
      std::lock_guard lock(inbound.mutex);
      inbound.results.push_back(std::move(result));
      inbound.over = inbound.over || error;
      more = !inbound.over && inbound.results.size() < read_ahead;
      inbound.reading = more;
    }
    inbound.ready.notify_one();
    if (more) {
      read_inbound();
    }
  }

  // Starts a write of one message.
  void start_write(const std::shared_ptr<op_t>& op,
                   std::shared_ptr<const std::vector<std::uint8_t>> bytes, bool text) {
    on_io([this, op, bytes = std::move(bytes), text] {
      if (!has_ws()) {
        op->finish(asio::error::not_connected);
        return;
      }
      with_ws([&](auto& ws) {
        ws.text(text);
        ws.async_write(asio::buffer(*bytes),
                       [op, bytes](error_code error, std::size_t) { op->finish(error); });
      });
    });
  }
};

namespace {

step_result_t outcome(wait_e waited, const op_t& op) {
  if (waited == wait_e::timed_out) {
    return {step_result_t::status_e::timed_out, {}};
  }
  if (waited == wait_e::stopped) {
    return {step_result_t::status_e::stopped, {}};
  }
  if (op.error) {
    return {step_result_t::status_e::failed, op.error.message()};
  }
  return {};
}

} // namespace

link_socket_t::link_socket_t(std::shared_ptr<tunnel_clock_t> clock)
    : m_impl(std::make_unique<impl_t>(std::move(clock))) {
  m_impl->thread = std::thread([impl = m_impl.get()] { impl->io.run(); });
}

link_socket_t::~link_socket_t() {
  shutdown();
  m_impl->work.reset();
  m_impl->thread.join();
}

step_result_t link_socket_t::connect(const std::string& host, std::uint16_t port,
                                     time_point_t deadline, std::stop_token stop) {
  auto& impl = *m_impl;
  // The system resolver cannot be interrupted, so it runs on a thread of its own that may
  // outlive a given-up attempt: a slow name server cannot stretch the connect limit.
  auto resolved = std::make_shared<op_t>();
  std::thread([resolved, host, port] {
    asio::io_context context;
    tcp::resolver resolver(context);
    error_code error;
    // No address-configuration filter: a loopback-only machine still resolves ::1.
    const auto results =
        resolver.resolve(host, std::to_string(port), tcp::resolver::flags(), error);
    {
      std::lock_guard lock(resolved->mutex);
      for (const auto& entry : results) {
        resolved->endpoints.push_back(entry.endpoint());
      }
    }
    resolved->finish(error);
  }).detach();
  wait_e waited = impl.wait(
      *resolved, [deadline] { return std::optional<time_point_t>(deadline); }, stop, false);
  if (waited != wait_e::done || resolved->error) {
    return outcome(waited, *resolved);
  }
  if (resolved->endpoints.empty()) {
    return {step_result_t::status_e::failed, "could not resolve to any address"};
  }
  auto op = std::make_shared<op_t>();
  impl.on_io([&impl, op, endpoints = resolved->endpoints] {
    asio::async_connect(impl.socket, endpoints,
                        [op](error_code error, const tcp::endpoint&) { op->finish(error); });
  });
  waited = impl.wait_until(*op, deadline, std::move(stop));
  step_result_t result = outcome(waited, *op);
  if (!result.ok()) {
    return result;
  }
  auto nodelay = std::make_shared<op_t>();
  impl.on_io([&impl, nodelay] {
    error_code error;
    impl.socket.set_option(tcp::no_delay(true), error);
    nodelay->finish(error);
  });
  result = outcome(impl.wait_always(*nodelay), *nodelay);
  result.socket_option = !result.ok();
  return result;
}

step_result_t link_socket_t::start_tls(const std::string& server_name, bool is_ip,
                                       time_point_t deadline, std::stop_token stop) {
  auto& impl = *m_impl;
  auto op = std::make_shared<op_t>();
  impl.on_io([&impl, op, server_name, is_ip] {
    impl.tls.emplace(std::move(impl.socket), link_tls_config());
    SSL* ssl = impl.tls->next_layer().native_handle();
    bool named = false;
    if (is_ip) {
      named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), server_name.c_str()) == 1;
    } else {
      named = SSL_set_tlsext_host_name(ssl, server_name.c_str()) == 1 &&
              SSL_set1_host(ssl, server_name.c_str()) == 1;
    }
    if (!named) {
      op->finish(asio::error::invalid_argument);
      return;
    }
    impl.tls->next_layer().async_handshake(asio::ssl::stream_base::client,
                                           [op](error_code error) { op->finish(error); });
  });
  return outcome(impl.wait_until(*op, deadline, std::move(stop)), *op);
}

step_result_t link_socket_t::upgrade(const std::string& host_header, const std::string& target,
                                     const std::string& user_agent, upgrade_answer_t& answer,
                                     time_point_t deadline, std::stop_token stop) {
  auto& impl = *m_impl;
  auto op = std::make_shared<op_t>();
  impl.on_io([&impl, op, host_header, target, user_agent] {
    if (!impl.tls) {
      impl.plain.emplace(std::move(impl.socket));
    }
    impl.setup_ws();
    impl.with_ws([&](auto& ws) {
      ws.set_option(
          websocket::stream_base::decorator([user_agent](websocket::request_type& request) {
            request.set(http::field::user_agent, user_agent);
            request.set(http::field::sec_websocket_protocol, LINK_SUBPROTOCOL);
          }));
      ws.async_handshake(impl.upgrade_response, host_header, target,
                         [op](error_code error) { op->finish(error); });
    });
  });
  const wait_e waited = impl.wait_until(*op, deadline, std::move(stop));
  // The I/O thread is done with the answer once the op has finished.
  answer = {};
  if (waited == wait_e::done) {
    const auto& response = impl.upgrade_response;
    answer.status = response.result_int();
    if (answer.status != 0 && http::int_to_status(answer.status) != http::status::unknown) {
      answer.reason = std::string(http::obsolete_reason(response.result()));
    }
    for (auto [it, end] = response.equal_range(http::field::sec_websocket_protocol); it != end;
         ++it) {
      answer.subprotocols.emplace_back(it->value());
    }
  }
  return outcome(waited, *op);
}

step_result_t link_socket_t::send_text(const std::string& text, time_point_t deadline,
                                       std::stop_token stop) {
  auto op = std::make_shared<op_t>();
  m_impl->start_write(
      op, std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()), true);
  return outcome(m_impl->wait_until(*op, deadline, std::move(stop)), *op);
}

handshake_read_t link_socket_t::read_handshake_message(std::chrono::nanoseconds quiet_limit,
                                                       time_point_t deadline,
                                                       std::stop_token stop) {
  using status_e = handshake_read_t::status_e;
  auto& impl = *m_impl;
  auto op = std::make_shared<op_t>();
  std::uint64_t seen_controls = 0;
  time_point_t quiet_until = impl.clock->now() + quiet_limit;
  impl.start_read(op, true);
  const wait_e waited = impl.wait(
      *op,
      [&]() -> std::optional<time_point_t> {
        if (op->controls != seen_controls) {
          seen_controls = op->controls;
          quiet_until = impl.clock->now() + quiet_limit;
        }
        return std::min(quiet_until, deadline);
      },
      std::move(stop));
  if (waited == wait_e::timed_out) {
    return {status_e::timed_out, {}, {}};
  }
  if (waited == wait_e::stopped) {
    return {status_e::stopped, {}, {}};
  }
  if (op->error == websocket::error::closed) {
    return {status_e::other_message, {}, {}};
  }
  if (connection_ended(op->error)) {
    return {status_e::ended, {}, {}};
  }
  if (op->error) {
    return {status_e::failed, {}, op->error.message()};
  }
  if (!op->text) {
    return {status_e::other_message, {}, {}};
  }
  return {status_e::text, std::string(op->received.begin(), op->received.end()), {}};
}

step_result_t link_socket_t::close_normally(time_point_t deadline, std::stop_token stop) {
  auto& impl = *m_impl;
  auto op = std::make_shared<op_t>();
  impl.on_io([&impl, op] {
    if (!impl.has_ws()) {
      op->finish(asio::error::not_connected);
      return;
    }
    impl.with_ws([&](auto& ws) {
      ws.async_close(websocket::close_code::normal, [op](error_code error) { op->finish(error); });
    });
  });
  return outcome(impl.wait_until(*op, deadline, std::move(stop)), *op);
}

std::string link_socket_t::send_binary(std::vector<std::uint8_t> message) {
  if (m_impl->shut.load()) {
    return "tunnel connection shut down";
  }
  auto op = std::make_shared<op_t>();
  m_impl->start_write(op, std::make_shared<const std::vector<std::uint8_t>>(std::move(message)),
                      false);
  m_impl->wait_always(*op);
  return op->error ? op->error.message() : std::string();
}

link_proto::receive_result_t link_socket_t::receive() {
  using status_e = link_proto::receive_result_t::status_e;
  auto& impl = *m_impl;
  if (impl.shut.load()) {
    return {status_e::ended, {}, {}};
  }
  auto& inbound = impl.inbound;
  // With room and no read under way, one starts; the I/O thread keeps it going from then on.
  const auto read_if_room = [&] {
    if (!inbound.reading && !inbound.over && inbound.results.size() < impl_t::read_ahead) {
      inbound.reading = true;
      impl.read_inbound();
    }
  };
  std::unique_lock lock(inbound.mutex);
  read_if_room();
  inbound.ready.wait(lock, [&] { return !inbound.results.empty(); });
  link_proto::receive_result_t result = inbound.results.front();
  if (result.status == status_e::message) {
    inbound.results.pop_front();
  }
  read_if_room();
  return result;
}

void link_socket_t::shutdown() {
  m_impl->shut.store(true);
  m_impl->abort_io();
}

} // namespace link_client::tunnel
