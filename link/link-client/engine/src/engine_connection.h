#pragma once
// One TLS connection to the engine with blocking operations that each end within their time
// limit. A few I/O threads shared by all connections run the asynchronous work underneath, so a
// forwarding thread may read while another thread writes the same connection.

#include "engine_limits.h"
#include "pinned_tls.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace link_client::engine {

class engine_io_t {
public:
  explicit engine_io_t(std::size_t threads = 2);
  ~engine_io_t();
  engine_io_t(const engine_io_t&) = delete;
  engine_io_t& operator=(const engine_io_t&) = delete;
  boost::asio::io_context& context() { return m_context; }

private:
  boost::asio::io_context m_context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
  std::vector<std::thread> m_threads;
};

using answer_parser_t = boost::beast::http::response_parser<boost::beast::http::buffer_body>;
using request_serializer_t = boost::beast::http::request_serializer<boost::beast::http::empty_body>;
using limit_t = std::optional<std::chrono::steady_clock::duration>;

struct io_result_t {
  boost::system::error_code error;
  std::size_t bytes = 0;
};

class engine_connection_t {
public:
  engine_connection_t(engine_io_t& io, std::shared_ptr<const pinned_tls_t> tls);
  // Closes the connection; safe while another thread still waits on it.
  ~engine_connection_t();
  engine_connection_t(const engine_connection_t&) = delete;
  engine_connection_t& operator=(const engine_connection_t&) = delete;

  // TCP connect with no-delay on, then the TLS handshake without a server name.
  boost::system::error_code connect(const boost::asio::ip::tcp::endpoint& endpoint);
  io_result_t write_all(std::span<const std::uint8_t> bytes, limit_t limit);
  io_result_t write_head(request_serializer_t& serializer, limit_t limit);
  io_result_t read_header(answer_parser_t& parser, limit_t limit);
  // The parser's body buffer must be set; need_buffer is not an error.
  io_result_t read_body_piece(answer_parser_t& parser);
  // Bytes of the connection after the answer head, for an upgraded connection: what the head
  // read took in beyond the head first.
  io_result_t read_some(std::span<std::uint8_t> into);
  // Ends the sending direction (TCP half-close).
  boost::system::error_code shutdown_send();
  // Fails every pending and later operation.
  void close();
  // The bytes the head read buffered beyond the head, taken once.
  std::vector<std::uint8_t> take_buffered();

private:
  struct state_t;
  template <typename Start> io_result_t run(Start start, limit_t limit);
  std::shared_ptr<state_t> m_state;
};

} // namespace link_client::engine
