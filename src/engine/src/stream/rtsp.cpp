// The RTSP server: accepting, reading plain and enveloped requests, dispatching them to the
// command table and sending replies. Everything but bind and stop runs on the
// "rtsp::handler" thread.

#include "stream/rtsp.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "config/config.h"
#include "core/globals.h"
#include "core/logging.h"
#include "platform/common.h"
#include "stream/rtsp_envelope.h"
#include "stream/rtsp_server.h"

namespace rtsp_stream {

using namespace std::literals;

rtsp_server_t server;

void free_msg(PRTSP_MESSAGE msg) {
  freeMessage(msg);
  delete msg;
}

namespace {

constexpr std::string_view crlf_crlf = "\r\n\r\n";

// The "Content-length" header, matched exactly: other spellings are not recognised.
POPTION_ITEM find_content_length(POPTION_ITEM options) {
  for (POPTION_ITEM o = options; o; o = o->next) {
    if (o->option && std::strcmp(o->option, "Content-length") == 0) {
      return o;
    }
  }
  return nullptr;
}

// The decimal number from the value's first digit on; 0 without digits. Saturates instead of
// overflowing: such a body can never fit the buffer anyway.
long long content_length_of(const char* value) {
  const char* p = value;
  while (*p && (*p < '0' || *p > '9')) {
    ++p;
  }
  long long n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = std::min<long long>(n * 10 + (*p - '0'), INT_MAX);
  }
  return n;
}

// Parses text into a new record; the result code of the parser on failure.
int parse(const char* text, std::size_t length, msg_t& out) {
  msg_t msg{new RTSP_MESSAGE{}};
  const int rc = parseRtspMessage(msg.get(), text, static_cast<int>(length));
  if (rc != 0) {
    // The parser leaves the record empty on failure: nothing to free but the record.
    delete msg.release();
    return rc;
  }
  out = std::move(msg);
  return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Connection

socket_t::socket_t(asio::io_context& io, handle_data_fn_t fn)
    : handle_data_fn{std::move(fn)}, sock{io}, begin{msg_buf.data()}, deadline{io} {}

void socket_t::begin_request(std::chrono::milliseconds timeout) {
  deadline.expires_after(timeout);
  deadline.async_wait([weak = weak_from_this(), timeout](const error_code& ec) {
    auto self = weak.lock();
    if (ec || !self || !self->sock.is_open()) {
      return;
    }
    self->timed_out = true;
    TF_LOG(warning) << "RTSP: no complete request within " << timeout.count()
                    << " ms; closing the connection";
    error_code ignored;
    self->sock.close(ignored);
  });
  read();
}

void socket_t::close(const char* where) {
  deadline.cancel();
  error_code ec;
  sock.close(ec);
  if (ec) {
    TF_LOG(error) << "RTSP: " << where << "(): Couldn't close tcp socket: " << ec.message();
  }
}

void socket_t::refuse() {
  respond(sock, *session, nullptr, 400, "BAD REQUEST", 0, {});
  deadline.cancel();
  error_code ec;
  sock.close(ec);
}

void socket_t::dispatch(msg_t msg) {
  deadline.cancel();
  print_msg(msg.get());
  handle_data_fn(sock, *session, std::move(msg));
}

void socket_t::read() {
  if (session->rtsp_cipher) {
    if (buf_end() - begin < static_cast<std::ptrdiff_t>(envelope::header_size + 1)) {
      TF_LOG(error) << "RTSP: read(): Exceeded maximum rtsp packet size: " << msg_buf.size();
      refuse();
      return;
    }
    asio::async_read(sock, asio::buffer(begin, envelope::header_size),
                     [self = shared_from_this()](const error_code& ec, std::size_t n) mutable {
                       handle_read_encrypted_header(self, ec, n);
                     });
    return;
  }
  if (begin >= buf_end()) {
    TF_LOG(error) << "RTSP: read(): Exceeded maximum rtsp packet size: " << msg_buf.size();
    refuse();
    return;
  }
  sock.async_read_some(asio::buffer(begin, buf_end() - begin),
                       [self = shared_from_this()](const error_code& ec, std::size_t n) mutable {
                         handle_read_plaintext(self, ec, n);
                       });
}

void socket_t::handle_read_plaintext(std::shared_ptr<socket_t>& self, const error_code& ec,
                                     std::size_t n) {
  TF_LOG(debug) << "handle_read_plaintext(): Handle read of size: " << n << " bytes";
  if (self->timed_out) {
    return;
  }
  if (ec) {
    TF_LOG(error) << "RTSP: handle_read_plaintext(): Couldn't read from tcp socket: "
                  << ec.message();
    self->close("handle_read_plaintext");
    return;
  }
  // Look from up to 3 bytes back, so that a terminator split across reads is found.
  char* from = std::max(self->msg_buf.data(), self->begin - 3);
  char* end = self->begin + n;
  char* found = std::search(from, end, crlf_crlf.begin(), crlf_crlf.end());
  if (found == end) {
    self->begin = end;
    self->read();
    return;
  }
  self->crlf = found + crlf_crlf.size();
  self->begin = self->crlf;
  handle_plaintext_payload(self, {}, static_cast<std::size_t>(end - self->crlf));
}

void socket_t::handle_plaintext_payload(std::shared_ptr<socket_t>& self, const error_code& ec,
                                        std::size_t n) {
  TF_LOG(debug) << "handle_plaintext_payload(): Handle read of size: " << n << " bytes";
  if (self->timed_out) {
    return;
  }
  if (ec) {
    TF_LOG(error) << "RTSP: handle_plaintext_payload(): Couldn't read from tcp socket: "
                  << ec.message();
    self->close("handle_plaintext_payload");
    return;
  }
  char* end = self->begin + n;
  msg_t req;
  if (const int rc = parse(self->msg_buf.data(), end - self->msg_buf.data(), req); rc != 0) {
    TF_LOG(error) << "Malformed RTSP message: [" << rc << "]";
    self->refuse();
    return;
  }

  long long content_length = 0;
  if (POPTION_ITEM header = find_content_length(req->options)) {
    content_length = content_length_of(header->content);
    TF_LOG(debug) << "Found Content-Length: " << content_length << " bytes";
  }
  const long long received = end - self->crlf;
  if (received < content_length) {
    // Not all of the body yet: read on and parse the whole buffer again.
    self->begin = end;
    self->read_plaintext_payload();
    return;
  }
  if (received > content_length) {
    TF_LOG(warning) << "(end - socket->crlf) > content_length -- " << received << " > "
                    << content_length;
  }
  self->begin = end;
  self->dispatch(std::move(req));
}

void socket_t::read_plaintext_payload() {
  if (begin >= buf_end()) {
    TF_LOG(error) << "RTSP: read_plaintext_payload(): Exceeded maximum rtsp packet size: "
                  << msg_buf.size();
    refuse();
    return;
  }
  sock.async_read_some(asio::buffer(begin, buf_end() - begin),
                       [self = shared_from_this()](const error_code& ec, std::size_t n) mutable {
                         handle_plaintext_payload(self, ec, n);
                       });
}

void socket_t::handle_read_encrypted_header(std::shared_ptr<socket_t>& self, const error_code& ec,
                                            std::size_t n) {
  TF_LOG(debug) << "handle_read_encrypted_header(): Handle read of size: " << n << " bytes";
  if (self->timed_out) {
    return;
  }
  if (ec || n < envelope::header_size) {
    TF_LOG(error) << "RTSP: handle_read_encrypted_header(): Couldn't read from tcp socket: "
                  << ec.message();
    self->refuse();
    return;
  }
  const auto header = envelope::parse_header(
      std::span(reinterpret_cast<const std::uint8_t*>(self->begin), envelope::header_size));
  if (!header.encrypted) {
    TF_LOG(error) << "RTSP: handle_read_encrypted_header(): Rejecting unencrypted RTSP message";
    self->refuse();
    return;
  }
  const std::size_t room = static_cast<std::size_t>(self->buf_end() - self->begin);
  if (!(envelope::header_size + std::size_t{header.length} < room)) {
    TF_LOG(error) << "RTSP: handle_read_encrypted_header(): Exceeded maximum rtsp packet size: "
                  << self->msg_buf.size();
    self->refuse();
    return;
  }
  asio::async_read(self->sock, asio::buffer(self->begin + envelope::header_size, header.length),
                   [self](const error_code& ec, std::size_t n) mutable {
                     handle_read_encrypted_message(self, ec, n);
                   });
}

void socket_t::handle_read_encrypted_message(std::shared_ptr<socket_t>& self, const error_code& ec,
                                             std::size_t n) {
  TF_LOG(debug) << "handle_read_encrypted(): Handle read of size: " << n << " bytes";
  if (self->timed_out) {
    return;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(self->begin);
  const auto header = envelope::parse_header(std::span(bytes, envelope::header_size));
  if (ec || n < header.length) {
    TF_LOG(error) << "RTSP: handle_read_encrypted(): Couldn't read from tcp socket: "
                  << ec.message();
    self->refuse();
    return;
  }
  auto plaintext = envelope::open(*self->session->rtsp_cipher,
                                  std::span(bytes, envelope::header_size + header.length));
  if (!plaintext) {
    TF_LOG(error) << "Failed to verify RTSP message tag";
    self->refuse();
    return;
  }
  msg_t req;
  if (const int rc =
          parse(reinterpret_cast<const char*>(plaintext->data()), plaintext->size(), req);
      rc != 0) {
    TF_LOG(error) << "Malformed RTSP message: [" << rc << "]";
    self->refuse();
    return;
  }
  self->dispatch(std::move(req));
}

// ---------------------------------------------------------------------------------------
// Replies

int send(tcp::socket& sock, std::string_view text) {
  error_code ec;
  asio::write(sock, asio::buffer(text.data(), text.size()), ec);
  if (ec) {
    TF_LOG(error) << "RTSP: Couldn't send data over tcp socket: " << ec.message();
    return -1;
  }
  return 0;
}

void respond(tcp::socket& sock, launch_session_t& session, PRTSP_MESSAGE resp) {
  // The head is serialised without the body and the body sent (or encrypted) after it.
  char* payload = resp->payload;
  const int payload_length = resp->payloadLength;
  resp->payload = nullptr;
  resp->payloadLength = 0;
  int head_length = 0;
  char* head = serializeRtspMessage(resp, &head_length);
  resp->payload = payload;
  resp->payloadLength = payload_length;
  if (!head) {
    TF_LOG(error) << "RTSP: couldn't serialize the response";
    return;
  }
  const std::unique_ptr<char, decltype(&std::free)> head_guard{head, &std::free};
  const std::string_view head_text{head, static_cast<std::size_t>(head_length)};
  const std::string_view body{payload ? payload : "",
                              payload ? static_cast<std::size_t>(payload_length) : 0};

  TF_LOG(debug) << "---Begin Response---\n"
                << head_text << '\n'
                << body << "\n---End Response---\n";

  if (session.rtsp_cipher) {
    const std::uint32_t counter = ++session.rtsp_iv_counter;
    const auto env = envelope::seal(*session.rtsp_cipher, counter, head_text, body,
                                    envelope::direction_e::from_host);
    if (env.empty()) {
      TF_LOG(error) << "RTSP: couldn't encrypt the response";
      return;
    }
    send(sock, std::string_view(reinterpret_cast<const char*>(env.data()), env.size()));
    return;
  }
  if (send(sock, head_text) == 0 && !body.empty()) {
    send(sock, body);
  }
}

void respond(tcp::socket& sock, launch_session_t& session, POPTION_ITEM options, int statuscode,
             const char* status_msg, int seqn, std::string_view payload) {
  RTSP_MESSAGE resp{};
  createRtspResponse(&resp, nullptr, 0, const_cast<char*>("RTSP/1.0"), statuscode,
                     const_cast<char*>(status_msg), seqn, options,
                     payload.empty() ? nullptr : const_cast<char*>(payload.data()),
                     static_cast<int>(payload.size()));
  respond(sock, session, &resp);
}

void cmd_not_found(tcp::socket& sock, launch_session_t& session, msg_t&& req) {
  respond(sock, session, nullptr, 404, "NOT FOUND", req->sequenceNumber, {});
}

std::optional<std::string> peer_address(tcp::socket& sock) {
  error_code ec;
  const auto endpoint = sock.remote_endpoint(ec);
  if (ec) {
    TF_LOG(warning) << "RTSP: client connection is gone: " << ec.message();
    return std::nullopt;
  }
  return endpoint.address().to_string();
}

void print_msg(PRTSP_MESSAGE msg) {
  if (!logging::enabled(debug.severity)) {
    return;
  }
  const bool response = msg->type == MSG_RESPONSE;
  TF_LOG(debug) << "type [" << (response ? "RESPONSE" : "REQUEST") << "]";
  TF_LOG(debug) << "sequence number [" << msg->sequenceNumber << "]";
  TF_LOG(debug) << "protocol :: " << (msg->protocol ? msg->protocol : "");
  TF_LOG(debug) << "payload :: "
                << std::string_view(msg->payload ? msg->payload : "",
                                    msg->payload ? static_cast<std::size_t>(msg->payloadLength)
                                                 : 0);
  if (response) {
    TF_LOG(debug) << "statuscode :: " << msg->message.response.statusCode;
    TF_LOG(debug) << "status :: "
                  << (msg->message.response.status ? msg->message.response.status : "");
  } else {
    TF_LOG(debug) << "command :: "
                  << (msg->message.request.command ? msg->message.request.command : "");
    TF_LOG(debug) << "target :: "
                  << (msg->message.request.target ? msg->message.request.target : "");
  }
  for (POPTION_ITEM o = msg->options; o; o = o->next) {
    TF_LOG(debug) << (o->option ? o->option : "") << " :: " << (o->content ? o->content : "");
  }
  TF_LOG(debug) << "---Begin MessageBuffer---\n"
                << (msg->messageBuffer ? msg->messageBuffer : "") << "\n---End MessageBuffer---\n";
}

// ---------------------------------------------------------------------------------------
// Server

rtsp_server_t::rtsp_server_t() = default;

rtsp_server_t::~rtsp_server_t() {
  io.stop();
  if (handler_thread_.joinable()) {
    handler_thread_.join();
  }
  clear(true);
}

int rtsp_server_t::bind(net::af_e af, std::uint16_t port, error_code& ec) {
  const bool v6 = net::get_effective_address_family(af) == net::both;
  acceptor.open(v6 ? tcp::v6() : tcp::v4(), ec);
  if (ec) {
    return -1;
  }
  acceptor.set_option(tcp::acceptor::reuse_address{true}, ec);
  if (ec) {
    return -1;
  }
  const std::string bind_address = net::get_bind_address(af);
  const auto address = asio::ip::make_address(bind_address, ec);
  if (ec) {
    TF_LOG(error) << "Invalid bind address: " << bind_address << " - " << ec.message();
    return -1;
  }
  acceptor.bind(tcp::endpoint(address, port), ec);
  if (ec) {
    return -1;
  }
  acceptor.listen(4096, ec);
  if (ec) {
    return -1;
  }
  // A server stopped earlier in this process left its I/O context stopped.
  io.restart();
  limiter_.emplace(connection_caps);
  accept_next();
  return 0;
}

void rtsp_server_t::accept_next() {
  next_socket = std::make_shared<socket_t>(
      io, [this](tcp::socket& sock, launch_session_t& session, msg_t&& msg) {
        handle_msg(sock, session, std::move(msg));
      });
  acceptor.async_accept(next_socket->sock, [this](const error_code& ec) { handle_accept(ec); });
}

void rtsp_server_t::handle_accept(const error_code& ec) {
  if (ec == asio::error::operation_aborted) {
    return; // the acceptor was closed
  }
  if (ec) {
    TF_LOG(error) << "Couldn't accept incoming connections: " << ec.message();
    // One failed accept (a peer that reset early, a full descriptor table) must not end
    // listening for the rest of the process: try again shortly with the same socket object.
    accept_retry_.expires_after(100ms);
    accept_retry_.async_wait([this](const error_code& wait_ec) {
      if (!wait_ec && acceptor.is_open()) {
        acceptor.async_accept(next_socket->sock,
                              [this](const error_code& accept_ec) { handle_accept(accept_ec); });
      }
    });
    return;
  }
  auto sock = std::move(next_socket);
  sock->slot = admit(sock->sock);
  if (!sock->slot) {
    error_code ignored;
    sock->sock.close(ignored);
  } else if (auto session = launch_event.view(0ms)) {
    sock->session = std::move(session);
    sock->begin_request(request_timeout);
  } else {
    TF_LOG(debug) << "No pending session for incoming RTSP connection";
    error_code ignored;
    sock->sock.close(ignored);
  }
  accept_next();
}

std::optional<net::connection_limiter_t::slot_t> rtsp_server_t::admit(const tcp::socket& sock) {
  error_code ec;
  const auto remote = sock.remote_endpoint(ec);
  const std::string address = ec ? std::string{} : remote.address().to_string();
  auto slot = limiter_->acquire(address);
  if (!slot) {
    if (const auto refused = refused_log_.tick()) {
      TF_LOG(warning) << "RTSP: connection limit reached (from [" << address << "]); " << *refused
                      << " connection(s) closed at once";
    }
  }
  return slot;
}

void rtsp_server_t::handle_msg(tcp::socket& sock, launch_session_t& session, msg_t&& req) {
  try {
    if (req->type != MSG_REQUEST) {
      TF_LOG(warning) << "RTSP: refusing a message that is not a request";
      respond(sock, session, nullptr, 400, "BAD REQUEST", req->sequenceNumber, {});
    } else if (auto it = cmd_map.find(req->message.request.command); it != cmd_map.end()) {
      it->second(this, sock, session, std::move(req));
    } else {
      cmd_not_found(sock, session, std::move(req));
    }
  } catch (const std::exception& e) {
    TF_LOG(error) << "RTSP: request failed: " << e.what();
  }
  error_code ec;
  sock.shutdown(tcp::socket::shutdown_both, ec);
}

void rtsp_server_t::handler_loop(std::shared_ptr<safe::event_t<bool>> shutdown) {
  platf::set_thread_name("rtsp::handler");
  auto broadcast_shutdown = mail::man->event<bool>(mail::broadcast_shutdown);
  while (!shutdown->peek()) {
    if (!has_live_sessions()) {
      io.run_one();
    } else {
      io.run_one_for(500ms);
    }
    clear(broadcast_shutdown->peek());
  }
  clear(true);
}

void rtsp_server_t::start_handler(std::shared_ptr<safe::event_t<bool>> shutdown) {
  handler_thread_ = std::thread(
      [this, shutdown = std::move(shutdown)]() mutable { handler_loop(std::move(shutdown)); });
}

void rtsp_server_t::stop() {
  // The acceptor belongs to the handler thread while it runs: stop that thread first.
  io.stop();
  if (handler_thread_.joinable()) {
    handler_thread_.join();
  }
  error_code ec;
  acceptor.close(ec);
  if (ec) {
    TF_LOG(error) << "RTSP: couldn't close the listening socket: " << ec.message();
  }
  clear(true);
}

std::uint16_t rtsp_server_t::local_port() {
  error_code ec;
  const auto endpoint = acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void start() {
  platf::set_thread_name("rtsp");
  auto shutdown_event = mail::man->event<bool>(mail::shutdown);

  server.cmd_map.clear();
  server.cmd_map.emplace("OPTIONS", cmd_option);
  server.cmd_map.emplace("DESCRIBE", cmd_describe);
  server.cmd_map.emplace("SETUP", cmd_setup);
  server.cmd_map.emplace("ANNOUNCE", cmd_announce);
  server.cmd_map.emplace("PLAY", cmd_play);

  const auto port = net::map_port(21);
  error_code ec;
  if (server.bind(net::af_from_enum_string(config::brindlow.address_family), port, ec)) {
    TF_LOG(fatal) << "Couldn't bind RTSP server to port [" << port << "], " << ec.message();
    shutdown_event->raise(true);
    return;
  }

  server.start_handler(shutdown_event);
  shutdown_event->view();
  server.stop();
}

} // namespace rtsp_stream
