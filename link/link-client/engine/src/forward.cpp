#include "forward.h"

#include "answer_head.h"
#include "body_framing.h"
#include "engine_connect.h"
#include "engine_limits.h"
#include "engine_log.h"
#include "request_head.h"
#include "upgrade_splice.h"

#include <atomic>
#include <exception>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace link_client::engine {

namespace mux = link_proto::mux;
using link_proto::log_level_e;
using clock_t_ = std::chrono::steady_clock;

namespace {

// The request body, read from the stream only as fast as the engine takes it.
class body_pump_t {
public:
  body_pump_t(engine_connection_t& connection, mux::stream_receiver_t& receiver, mux::stream_sender_t& sender,
              body_framer_t framer)
      : m_connection(connection), m_receiver(receiver), m_sender(sender), m_framer(framer)
  {
  }
  ~body_pump_t()
  {
    m_connection.close();
    stop();
  }
  body_pump_t(const body_pump_t&) = delete;
  body_pump_t& operator=(const body_pump_t&) = delete;

  void start()
  {
    m_thread = std::thread([this] { run(); });
  }
  // Waits for the pump; one that still reads a stream nobody needs any more is stopped with a
  // reset.
  void stop()
  {
    if (!m_thread.joinable()) {
      return;
    }
    if (!m_stream_over.load()) {
      m_sender.reset(mux::reset_code_e::cancel);
    }
    m_thread.join();
  }
  bool broke_framing() const { return m_broke_framing.load(); }
  std::string error() const
  {
    std::lock_guard lock(m_mutex);
    return m_error;
  }

private:
  void fail(std::string error, bool framing)
  {
    {
      std::lock_guard lock(m_mutex);
      m_error = std::move(error);
    }
    m_broke_framing.store(framing);
    // The request must not reach the engine incomplete as if it were whole.
    m_connection.close();
  }

  void run()
  {
    for (;;) {
      auto next = m_receiver.recv();
      if (auto* chunk = std::get_if<mux::bytes_t>(&next)) {
        auto bytes = m_framer.chunk(chunk->span());
        if (!bytes) {
          fail("the request body runs past its Content-Length", true);
          break;
        }
        if (const auto written = m_connection.write_all(*bytes, ENGINE_WRITE_TIMEOUT); written.error) {
          fail(written.error.message(), false);
          break;
        }
        continue;
      }
      // The guest's side is over either way: nothing left to stop with a reset.
      m_stream_over.store(true);
      if (std::holds_alternative<mux::stream_end_t>(next)) {
        auto bytes = m_framer.end();
        if (!bytes) {
          fail("the request body ends short of its Content-Length", true);
        } else if (const auto written = m_connection.write_all(*bytes, ENGINE_WRITE_TIMEOUT); written.error) {
          fail(written.error.message(), false);
        }
        break;
      }
      fail(std::get<mux::stream_error_t>(next).text(), false);
      break;
    }
  }

  engine_connection_t& m_connection;
  mux::stream_receiver_t& m_receiver;
  mux::stream_sender_t& m_sender;
  body_framer_t m_framer;
  std::thread m_thread;
  std::atomic<bool> m_stream_over{false};
  std::atomic<bool> m_broke_framing{false};
  mutable std::mutex m_mutex;
  std::string m_error;
};

limit_t remaining(clock_t_::time_point deadline)
{
  const auto left = deadline - clock_t_::now();
  return left > clock_t_::duration::zero() ? left : clock_t_::duration::zero();
}

bool is_clean_end(const boost::system::error_code& error)
{
  return error == boost::asio::error::eof || error == boost::asio::ssl::error::stream_truncated;
}

class forwarding_t {
public:
  forwarding_t(const forward_context_t& context, mux::incoming_stream_t& stream)
      : m_context(context), m_stream(stream), m_method(stream.method), m_path(log_path(stream.path))
  {
  }

  void run()
  {
    auto connection = connect_engine(m_context.target, m_context.log);
    if (!connection) {
      m_stream.sender.reset(mux::reset_code_e::upstream);
      return;
    }
    auto built = build_engine_request(m_stream.upgrade, m_stream.method, m_stream.path, m_stream.headers,
                                      m_context.target.link_secret());
    if (std::holds_alternative<head_error_e>(built)) {
      log_engine(m_context.log, log_level_e::warn, "malformed tunneled request head");
      m_stream.sender.reset(mux::reset_code_e::protocol);
      return;
    }
    auto& request = std::get<engine_request_t>(built);
    body_pump_t pump(*connection, m_stream.receiver, m_stream.sender, body_framer_t(request.body, request.length));
    exchange(*connection, request, pump);
    connection->close();
    pump.stop();
    // A request body that failed after the answer head had come: nothing else tells of it.
    if (m_answered && !pump.broke_framing() && !pump.error().empty()) {
      log_engine(m_context.log, log_level_e::debug, "engine connection ended", {{"error", pump.error()}});
    }
  }

private:
  void request_failed(const std::string& error)
  {
    log_engine(m_context.log, log_level_e::warn, "engine request failed",
               {{"error", error}, {"method", m_method}, {"path", m_path}});
    m_stream.sender.reset(mux::reset_code_e::upstream);
  }

  // A failure of the body pump explains a failed read better than the closed socket does.
  void answer_failed(const body_pump_t& pump, const boost::system::error_code& error)
  {
    if (pump.broke_framing()) {
      log_engine(m_context.log, log_level_e::warn, "tunneled request body does not match its Content-Length",
                 {{"method", m_method}, {"path", m_path}});
      m_stream.sender.reset(mux::reset_code_e::protocol);
      return;
    }
    const auto pump_error = pump.error();
    request_failed(pump_error.empty() ? error.message() : pump_error);
  }

  void exchange(engine_connection_t& connection, engine_request_t& request, body_pump_t& pump)
  {
    const auto deadline = clock_t_::now() + ENGINE_ANSWER_TIMEOUT;
    const auto timed_out = [&] {
      log_engine(m_context.log, log_level_e::warn, "engine did not answer in time",
                 {{"method", m_method}, {"path", m_path}});
      m_stream.sender.reset(mux::reset_code_e::upstream);
    };

    request_serializer_t serializer(request.head);
    if (const auto written = connection.write_head(serializer, remaining(deadline)); written.error) {
      if (written.error == boost::asio::error::timed_out) {
        timed_out();
      } else {
        request_failed(written.error.message());
      }
      return;
    }
    if (request.body != body_kind_e::none) {
      pump.start();
    }

    std::optional<answer_parser_t> parser;
    for (;;) {
      parser.emplace();
      parser->header_limit(static_cast<std::uint32_t>(ANSWER_HEAD_LIMIT));
      parser->body_limit(boost::none);
      if (m_method == "HEAD") {
        parser->skip(true);
      }
      const auto head = connection.read_header(*parser, remaining(deadline));
      if (head.error == boost::asio::error::timed_out && !pump.broke_framing()) {
        timed_out();
        return;
      }
      if (head.error) {
        answer_failed(pump, head.error);
        return;
      }
      const unsigned interim = parser->get().result_int();
      // Interim answers (100 Continue and the like) are the connection's business.
      if (interim < 100 || interim >= 200 || interim == 101) {
        break;
      }
    }

    const auto status = static_cast<std::uint16_t>(parser->get().result_int());
    auto headers = answer_headers(status, parser->get().base());
    if (!mux::encode_frame(mux::head_t{m_stream.sender.id(), status, headers}).ok()) {
      return;
    }
    m_answered = true;
    if (m_stream.sender.send_head(status, std::move(headers))) {
      return;
    }
    log_engine(m_context.log, log_level_e::debug, "forwarded",
               {{"method", m_method}, {"path", m_path}, {"status", std::to_string(status)}});

    if (m_stream.upgrade && status == 101) {
      splice_upgraded(connection, connection.take_buffered(), m_stream.sender, m_stream.receiver,
                      *m_context.clock);
      return;
    }
    stream_body(connection, *parser, pump);
  }

  void stream_body(engine_connection_t& connection, answer_parser_t& parser, const body_pump_t& pump)
  {
    while (!parser.is_done()) {
      // A fresh buffer each time, handed to the stream without a copy.
      std::vector<std::uint8_t> buffer(BODY_PIECE);
      auto& body = parser.get().body();
      body.data = buffer.data();
      body.size = buffer.size();
      auto piece = connection.read_body_piece(parser);
      if (piece.error && is_clean_end(piece.error) && !parser.is_done()) {
        // A body that runs to the end of the connection ends there.
        piece.error = {};
        parser.put_eof(piece.error);
      }
      const std::size_t got = buffer.size() - body.size;
      buffer.resize(got);
      if (got != 0 && m_stream.sender.send(std::move(buffer))) {
        return;
      }
      if (piece.error) {
        const auto pump_error = pump.error();
        log_engine(m_context.log, log_level_e::debug, "engine response body failed",
                   {{"error", pump_error.empty() ? piece.error.message() : pump_error}});
        m_stream.sender.reset(pump.broke_framing() ? mux::reset_code_e::protocol : mux::reset_code_e::upstream);
        return;
      }
    }
    m_stream.sender.finish();
  }

  const forward_context_t& m_context;
  mux::incoming_stream_t& m_stream;
  const std::string m_method;
  const std::string m_path;
  bool m_answered = false;
};

} // namespace

void forward_stream(const forward_context_t& context, mux::incoming_stream_t stream)
{
  try {
    forwarding_t(context, stream).run();
  } catch (const std::exception& failure) {
    // Only memory running out gets here; one stream fails, not the program.
    log_engine(context.log, log_level_e::warn, "engine request failed",
               {{"error", failure.what()}, {"method", stream.method}, {"path", log_path(stream.path)}});
    stream.sender.reset(mux::reset_code_e::upstream);
  }
}

} // namespace link_client::engine
