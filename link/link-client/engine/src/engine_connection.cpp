#include "engine_connection.h"

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <exception>
#include <future>
#include <openssl/ssl.h>

namespace link_client::engine {

namespace asio = boost::asio;
using boost::system::error_code;

engine_io_t::engine_io_t(std::size_t threads) : m_work(asio::make_work_guard(m_context))
{
  for (std::size_t i = 0; i < threads; ++i) {
    m_threads.emplace_back([this] {
      // A handler that throws must not end the program; the limits on what is parsed keep
      // the known ways out (over-long fields) from being reached at all.
      for (;;) {
        try {
          m_context.run();
          return;
        } catch (const std::exception&) {
        }
      }
    });
  }
}

engine_io_t::~engine_io_t()
{
  m_work.reset();
  m_context.stop();
  for (auto& thread : m_threads) {
    thread.join();
  }
}

struct engine_connection_t::state_t {
  state_t(engine_io_t& io, std::shared_ptr<const pinned_tls_t> tls_)
      : strand(asio::make_strand(io.context())), tls(std::move(tls_)),
        stream(asio::ip::tcp::socket(strand), const_cast<asio::ssl::context&>(tls->context))
  {
  }
  asio::strand<asio::io_context::executor_type> strand;
  // Kept for as long as the stream that uses its context.
  std::shared_ptr<const pinned_tls_t> tls;
  asio::ssl::stream<asio::ip::tcp::socket> stream;
  boost::beast::flat_buffer buffer;
};

engine_connection_t::engine_connection_t(engine_io_t& io, std::shared_ptr<const pinned_tls_t> tls)
    : m_state(std::make_shared<state_t>(io, std::move(tls)))
{
}

engine_connection_t::~engine_connection_t()
{
  close();
}

// Starts the operation on the connection's strand and waits for it. At the limit the socket is
// closed, which fails the operation (and any other one pending): an expired connection is never
// used again.
template <typename Start> io_result_t engine_connection_t::run(Start start, limit_t limit)
{
  struct op_t {
    std::promise<io_result_t> done;
    std::atomic<bool> finished{false};
    std::atomic<bool> expired{false};
    std::optional<asio::steady_timer> timer;
  };
  auto op = std::make_shared<op_t>();
  auto future = op->done.get_future();
  auto state = m_state;
  asio::dispatch(state->strand, [op, state, limit, start = std::move(start)]() mutable {
    if (limit) {
      op->timer.emplace(state->strand, *limit);
      op->timer->async_wait([op, state](const error_code& error) {
        if (!error && !op->finished.load()) {
          op->expired.store(true);
          error_code ignored;
          state->stream.lowest_layer().close(ignored);
        }
      });
    }
    start(*state, [op](const error_code& error, std::size_t bytes) {
      op->finished.store(true);
      if (op->timer) {
        op->timer->cancel();
      }
      op->done.set_value({op->expired.load() ? error_code(asio::error::timed_out) : error, bytes});
    });
  });
  return future.get();
}

error_code engine_connection_t::connect(const asio::ip::tcp::endpoint& endpoint)
{
  auto connected = run(
      [endpoint](state_t& state, auto handler) {
        state.stream.lowest_layer().async_connect(endpoint, [handler](const error_code& error) { handler(error, 0); });
      },
      limit_t(ENGINE_CONNECT_TIMEOUT));
  if (connected.error) {
    return connected.error;
  }
  error_code error;
  m_state->stream.lowest_layer().set_option(asio::ip::tcp::no_delay(true), error);
  if (error) {
    return error;
  }
  return run(
             [](state_t& state, auto handler) {
               state.stream.async_handshake(asio::ssl::stream_base::client,
                                            [handler](const error_code& failed) { handler(failed, 0); });
             },
             limit_t(ENGINE_TLS_TIMEOUT))
      .error;
}

io_result_t engine_connection_t::write_all(std::span<const std::uint8_t> bytes, limit_t limit)
{
  return run(
      [bytes](state_t& state, auto handler) {
        asio::async_write(state.stream, asio::buffer(bytes.data(), bytes.size()), handler);
      },
      limit);
}

io_result_t engine_connection_t::write_head(request_serializer_t& serializer, limit_t limit)
{
  return run([&serializer](state_t& state,
                           auto handler) { boost::beast::http::async_write_header(state.stream, serializer, handler); },
             limit);
}

io_result_t engine_connection_t::read_header(answer_parser_t& parser, limit_t limit)
{
  return run([&parser](state_t& state,
                       auto handler) { boost::beast::http::async_read_header(state.stream, state.buffer, parser, handler); },
             limit);
}

namespace {

// Reads on while bytes are already waiting (in the TLS layer, the socket or the read buffer) and
// the body buffer has room, so a flowing body crosses to the forwarding thread in large pieces
// while a trickling one is passed on as soon as any of it is there.
template <typename State, typename Handler> struct body_reader_t {
  State* state;
  answer_parser_t* parser;
  Handler handler;
  std::size_t total = 0;

  void operator()(error_code error, std::size_t bytes)
  {
    total += bytes;
    if (error == boost::beast::http::error::need_buffer) {
      handler(error_code(), total);
      return;
    }
    if (!error && !parser->is_done() && parser->get().body().size != 0 && waiting_bytes()) {
      boost::beast::http::async_read_some(state->stream, state->buffer, *parser, std::move(*this));
      return;
    }
    handler(error, total);
  }

  bool waiting_bytes() const
  {
    if (state->buffer.size() != 0 || SSL_pending(state->stream.native_handle()) > 0) {
      return true;
    }
    error_code ignored;
    return state->stream.lowest_layer().available(ignored) > 0;
  }
};

} // namespace

io_result_t engine_connection_t::read_body_piece(answer_parser_t& parser)
{
  auto result = run(
      [&parser](state_t& state, auto handler) {
        boost::beast::http::async_read_some(state.stream, state.buffer, parser,
                                            body_reader_t<state_t, decltype(handler)>{&state, &parser, handler});
      },
      std::nullopt);
  if (result.error == boost::beast::http::error::need_buffer) {
    result.error = {};
  }
  return result;
}

io_result_t engine_connection_t::read_some(std::span<std::uint8_t> into)
{
  return run(
      [into](state_t& state, auto handler) {
        state.stream.async_read_some(asio::buffer(into.data(), into.size()), handler);
      },
      std::nullopt);
}

std::vector<std::uint8_t> engine_connection_t::take_buffered()
{
  // Read only between operations of the one thread that read the head.
  auto& buffer = m_state->buffer;
  const auto data = buffer.data();
  std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(data.data()),
                                  static_cast<const std::uint8_t*>(data.data()) + data.size());
  buffer.consume(buffer.size());
  return bytes;
}

error_code engine_connection_t::shutdown_send()
{
  // No TLS close_notify: the SSL layer's shutdown would also wait for the peer's and swallow
  // the data still coming the other way. The engine sees the end of the TCP stream.
  return run(
             [](state_t& state, auto handler) {
               error_code error;
               state.stream.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_send, error);
               handler(error, 0);
             },
             std::nullopt)
      .error;
}

void engine_connection_t::close()
{
  auto state = m_state;
  asio::dispatch(state->strand, [state] {
    error_code ignored;
    state->stream.lowest_layer().close(ignored);
  });
}

} // namespace link_client::engine
