#pragma once
// One TLS connection to the engine with blocking operations that each end within their time
// limit. The calling thread does the work itself, on a non-blocking socket that it waits on only
// when nothing is there, so a flowing answer body is taken many records per call and never
// crosses to another thread on its way. A forwarding thread may read while another thread
// writes the same connection: the TLS calls take turns under a lock, the waits do not hold it.

#include "engine_limits.h"
#include "pinned_tls.h"

#include <boost/asio/ip/tcp.hpp>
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
#include <vector>

namespace link_client::engine {

namespace detail {
struct engine_state_t;
}

using answer_parser_t = boost::beast::http::response_parser<boost::beast::http::buffer_body>;
using request_serializer_t = boost::beast::http::request_serializer<boost::beast::http::empty_body>;
using limit_t = std::optional<std::chrono::steady_clock::duration>;

struct io_result_t {
  boost::system::error_code error;
  std::size_t bytes = 0;
};

class engine_connection_t {
public:
  explicit engine_connection_t(std::shared_ptr<const pinned_tls_t> tls);
  // Closes the connection; safe while another thread still waits on it.
  ~engine_connection_t();
  engine_connection_t(const engine_connection_t&) = delete;
  engine_connection_t& operator=(const engine_connection_t&) = delete;

  // TCP connect with no-delay on, then the TLS handshake without a server name.
  boost::system::error_code connect(const boost::asio::ip::tcp::endpoint& endpoint);
  io_result_t write_all(std::span<const std::uint8_t> bytes, limit_t limit);
  io_result_t write_head(request_serializer_t& serializer, limit_t limit);
  io_result_t read_header(answer_parser_t& parser, limit_t limit);
  // The parser's body buffer must be set; need_buffer is not an error. Waits until some of the
  // body is there, then takes all that already is, up to the buffer's size.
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
  std::shared_ptr<detail::engine_state_t> m_state;
};

} // namespace link_client::engine
