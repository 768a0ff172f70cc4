// The shared HTTP(S) server on Boost.Beast's parser and Asio's TCP and TLS streams.
//
// Lifetime: the io_context belongs to the server, but a handler may keep a response (and
// with it its connection) beyond the server's life. Every hand-over onto the I/O thread
// therefore goes through core_t, whose flag refuses it once the server stops; sockets of
// connections still referenced then are released after the last pending operation has
// been drained, while the io_context still exists.
#include "net/http_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <list>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <openssl/ssl.h>

#include "core/log_gate.h"
#include "core/logging.h"
#include "core/utility.h"
#include "net/route_pattern.h"

namespace http_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Each connection's steps run in order on its own strand, whichever I/O thread runs them.
using strand_t = asio::strand<asio::io_context::executor_type>;

endpoint_t to_endpoint(const tcp::endpoint& ep) {
  return {ep.address().to_string(), ep.port()};
}

// What a late reply needs to reach the I/O thread safely.
struct core_t {
  std::mutex mutex;
  bool stopped = false;
  bool stopped_upgraded = false; // upgraded connections are let go a little later
  asio::io_context* ioc = nullptr;
  // Bytes of request bodies being read or held by requests, against the budget.
  std::atomic<std::size_t> body_bytes{0};
};

// How long and how much a connection whose request body was refused unread is drained
// before it closes.
constexpr std::chrono::milliseconds linger_time{2000};
constexpr std::size_t linger_bytes = 16 * 1024 * 1024;

// The parser keeps a field's name and value in 16 bits each.
constexpr std::size_t longest_head = 65535;

// TLS 1.2 suites: the library's defaults without static RSA key exchange, which has no
// forward secrecy. TLS 1.3 suites are set apart and stay the defaults.
constexpr const char* tls12_ciphers = "DEFAULT:!kRSA";

} // namespace

std::optional<std::string_view> request_t::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (util::iequals(key, name)) {
      return std::string_view{value};
    }
  }
  return std::nullopt;
}

std::string request_t::header_text(std::string_view name) const {
  const auto value = header(name);
  return value ? std::string{*value} : std::string{};
}

fields_t parse_query(std::string_view query) {
  fields_t args;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (part.empty()) {
      continue;
    }
    const auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      args.emplace_back(percent_decode(part), std::string{});
    } else {
      args.emplace_back(percent_decode(part.substr(0, eq)), percent_decode(part.substr(eq + 1)));
    }
  }
  return args;
}

std::optional<std::string> find_arg(const fields_t& args, std::string_view name) {
  for (const auto& [key, value] : args) {
    if (util::iequals(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

// --- connections -----------------------------------------------------------------------

class connection_t : public std::enable_shared_from_this<connection_t> {
public:
  connection_t(std::shared_ptr<core_t> core, strand_t strand)
      : core_{std::move(core)}, strand_{std::move(strand)} {}
  virtual ~connection_t() = default;

  const strand_t& strand() const { return *strand_; }

  // Lets go of the strand while the io_context, whose service the strand lives in, still
  // exists: a response kept beyond the server would otherwise free it into a dead service.
  void drop_strand() {
    std::lock_guard lg{core_->mutex};
    strand_.reset();
  }

  // Runs f on the connection's strand, unless the server has stopped.
  template <class F> void post(F&& f) {
    std::lock_guard lg{core_->mutex};
    if (core_->stopped || !core_->ioc || !strand_) {
      return;
    }
    asio::post(*strand_, std::forward<F>(f));
  }

  // Runs f at once when called on the connection's strand (from a handler), else as post
  // does. A post from a handler runs only after the handler returns, behind whatever another
  // thread has posted meanwhile.
  template <class F> void run_or_post(F&& f) {
    {
      std::lock_guard lg{core_->mutex};
      if (core_->stopped || !core_->ioc || !strand_) {
        return;
      }
      if (!strand_->running_in_this_thread()) {
        asio::post(*strand_, std::forward<F>(f));
        return;
      }
    }
    f();
  }

  // When the connection began to wait for a request head (steady clock ticks), 0 while it
  // waits for nothing a peer could hold back on purpose.
  std::atomic<std::int64_t> waiting_since{0};
  // A stranger's: neither a local client's nor a priority address's, whose places a newcomer
  // never takes.
  bool evictable = false;
  // The peer's address, as the limiter counts it.
  std::string peer_address;

  // On the I/O thread.
  virtual void deliver(std::shared_ptr<std::string> data, bool close) = 0;
  // One chunk of a streamed reply, behind the head when head is set; after the last one the
  // connection goes on as after a whole reply. done(ok) once it is written or has failed.
  virtual void send_chunk(std::shared_ptr<std::string> head, std::span<const std::uint8_t> chunk,
                          bool last, bool close, std::function<void(bool)> done) = 0;
  virtual void watch_close(std::function<void()> on_closed) = 0;
  virtual void finish() = 0;
  // Closes the socket; pending operations complete as aborted.
  virtual void abort() = 0;
  // Releases the socket and timer; only once nothing is pending on them.
  virtual void release() = 0;

protected:
  std::shared_ptr<core_t> core_;
  std::optional<strand_t> strand_;
};

response_t::response_t(std::shared_ptr<connection_t> conn) : conn_{std::move(conn)} {}
response_t::response_t(sink_t sink) : sink_{std::move(sink)} {}

response_t::~response_t() {
  if (!done_ && conn_) {
    conn_->post([conn = conn_] { conn->finish(); });
  }
}

namespace {

// The status line and headers; a Content-Length of length unless the status has no body.
std::string reply_head(unsigned status, const fields_t& headers, std::uint64_t length) {
  auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string{reason} + "\r\n";
  for (const auto& [name, value] : headers) {
    head += name + ": " + value + "\r\n";
  }
  // 1xx and 204 replies carry no body and must not announce a length.
  if (status >= 200 && status != 204) {
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  head += "\r\n";
  return head;
}

} // namespace

bool response_t::write(unsigned status, std::string body, fields_t headers, bool close) {
  if (done_) {
    return false;
  }
  done_ = true;
  if (sink_) {
    sink_(status, std::move(body), std::move(headers));
    return true;
  }
  if (status < 200 || status == 204) {
    body.clear();
  }
  auto data = std::make_shared<std::string>(reply_head(status, headers, body.size()));
  *data += body;
  conn_->post([conn = conn_, data, close] { conn->deliver(data, close); });
  return true;
}

struct body_writer_t::state_t {
  std::shared_ptr<connection_t> conn;
  response_t::sink_t sink;
  unsigned status = 0;
  fields_t headers; // a sink's, for its one call at the end
  std::string body; // what a sink is given at the end
  bool close = true;
  std::mutex mutex;
  std::shared_ptr<std::string> head; // until it goes out in front of the first chunk
  std::uint64_t remaining = 0;
  bool busy = false;  // a chunk is on its way
  bool ended = false; // complete, failed or aborted

  // Under mutex: the reply ends here; a connection's is closed.
  void end_locked() {
    if (ended) {
      return;
    }
    ended = true;
    if (conn && remaining > 0) {
      conn->post([conn = conn] { conn->finish(); });
    }
  }
};

body_writer_t::body_writer_t(std::shared_ptr<state_t> state) : state_{std::move(state)} {}

body_writer_t::~body_writer_t() {
  std::lock_guard lock{state_->mutex};
  state_->end_locked();
}

std::uint64_t body_writer_t::remaining() const {
  std::lock_guard lock{state_->mutex};
  return state_->remaining;
}

void body_writer_t::abort() {
  std::lock_guard lock{state_->mutex};
  state_->end_locked();
}

void body_writer_t::write(std::span<const std::uint8_t> chunk, std::function<void(bool)> done) {
  auto& st = *state_;
  std::unique_lock lock{st.mutex};
  if (st.ended || st.busy || chunk.size() > st.remaining) {
    st.end_locked();
    lock.unlock();
    if (st.sink) {
      done(false);
    } else {
      st.conn->post([done = std::move(done)] { done(false); });
    }
    return;
  }
  st.remaining -= chunk.size();
  const bool last = st.remaining == 0;
  if (st.sink) {
    st.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    if (last) {
      st.ended = true;
      auto body = std::move(st.body);
      auto headers = std::move(st.headers);
      lock.unlock();
      st.sink(st.status, std::move(body), std::move(headers));
    } else {
      lock.unlock();
    }
    done(true);
    return;
  }
  st.busy = true;
  auto head = std::move(st.head);
  lock.unlock();
  st.conn->post(
      [state = state_, head = std::move(head), chunk, last, done = std::move(done)]() mutable {
        state->conn->send_chunk(std::move(head), chunk, last, state->close,
                                [state, last, done = std::move(done)](bool ok) {
                                  {
                                    std::lock_guard lock{state->mutex};
                                    state->busy = false;
                                    if (!ok) {
                                      state->end_locked();
                                    } else if (last) {
                                      state->ended = true;
                                    }
                                  }
                                  done(ok);
                                });
      });
}

body_writer_ptr response_t::stream(unsigned status, std::uint64_t length, fields_t headers,
                                   bool close) {
  if (done_) {
    return nullptr;
  }
  auto state = std::make_shared<body_writer_t::state_t>();
  state->status = status;
  state->close = close;
  if (length == 0 || status < 200 || status == 204) {
    write(status, {}, std::move(headers), close);
    state->ended = true;
    return std::make_shared<body_writer_t>(std::move(state));
  }
  done_ = true;
  state->remaining = length;
  if (sink_) {
    state->sink = sink_;
    state->headers = std::move(headers);
  } else {
    state->conn = conn_;
    state->head = std::make_shared<std::string>(reply_head(status, headers, length));
  }
  return std::make_shared<body_writer_t>(std::move(state));
}

void response_t::on_peer_closed(std::function<void()> f) {
  if (done_ || !conn_) {
    return;
  }
  // In place before the handler returns, so that a reply another thread writes meanwhile
  // cannot reach the connection first and keep it open behind the watch's back.
  conn_->run_or_post(
      [conn = conn_, f = std::move(f)]() mutable { conn->watch_close(std::move(f)); });
}

void response_t::pass() {
  done_ = true;
}

void response_t::close() {
  if (done_) {
    return;
  }
  done_ = true;
  if (!conn_) {
    return;
  }
  conn_->post([conn = conn_] { conn->finish(); });
}

// The connection behind an upgraded_t: its stream, a timer and the bytes read ahead.
struct upgraded_state_t {
  virtual ~upgraded_state_t() = default;
  virtual void read_some(std::size_t max, std::function<void(bool, std::string)> done) = 0;
  virtual void write(std::shared_ptr<const std::string> data, std::function<void(bool)> done) = 0;
  virtual void wait(std::chrono::milliseconds delay, std::function<void(bool)> done) = 0;
  virtual void cancel_wait() = 0;
  virtual void shutdown() = 0;
  // Releases the socket and timer; only once nothing is pending on them.
  virtual void release() = 0;

  void post(std::function<void()> f) {
    std::lock_guard lg{core->mutex};
    if (core->stopped_upgraded || !core->ioc || !strand) {
      return;
    }
    asio::post(*strand, std::move(f));
  }

  std::shared_ptr<core_t> core;
  std::optional<strand_t> strand; // the connection's, on which all of its steps run
  std::optional<endpoint_t> remote;
  // The upgraded connection keeps counting against the server's caps.
  std::optional<net::connection_limiter_t::slot_t> slot;
};

upgraded_t::upgraded_t(std::shared_ptr<upgraded_state_t> state) : state_{std::move(state)} {}
upgraded_t::~upgraded_t() {
  if (state_) {
    state_->shutdown();
  }
}
const std::optional<endpoint_t>& upgraded_t::remote() const {
  return state_->remote;
}
void upgraded_t::read_some(std::size_t max, std::function<void(bool, std::string)> done) {
  state_->read_some(max, std::move(done));
}
void upgraded_t::write(std::shared_ptr<const std::string> data, std::function<void(bool)> done) {
  state_->write(std::move(data), std::move(done));
}
void upgraded_t::post(std::function<void()> f) {
  state_->post(std::move(f));
}
void upgraded_t::wait(std::chrono::milliseconds delay, std::function<void(bool)> done) {
  state_->wait(delay, std::move(done));
}
void upgraded_t::cancel_wait() {
  state_->cancel_wait();
}
void write_and_shut_down(std::unique_ptr<upgraded_t> conn, std::string data) {
  auto bytes = std::make_shared<const std::string>(std::move(data));
  std::shared_ptr<upgraded_t> owner{std::move(conn)};
  owner->write(bytes, [owner, bytes](bool) { owner->shutdown(); });
}

void upgraded_t::shutdown() {
  state_->shutdown();
}

struct route_t {
  std::string method;
  std::unique_ptr<route_pattern_t> pattern;
  handler_t handler;
};

struct server_t::impl_t {
  options_t options;
  asio::io_context ioc;
  // The acceptor, its retry and the stop's steps run on a strand of their own.
  strand_t accept_strand{asio::make_strand(ioc)};
  tcp::acceptor acceptor{accept_strand};
  asio::steady_timer accept_retry{accept_strand};
  request_hook_t request_hook;
  std::optional<asio::ssl::context> tls;
  std::vector<route_t> routes;
  std::vector<std::pair<std::string, handler_t>> defaults;
  verify_hook_t verify_hook;
  handler_t unverified_handler;
  upgrade_hook_t upgrade_hook;
  body_gate_t body_gate;
  std::optional<net::connection_limiter_t> limiter;
  logging::interval_gate_t refused_log;
  std::list<std::weak_ptr<upgraded_state_t>> upgraded;
  asio::steady_timer upgraded_drain{accept_strand};
  std::chrono::steady_clock::time_point upgraded_deadline;
  std::shared_ptr<core_t> core = std::make_shared<core_t>();
  std::mutex connections_mutex;
  std::list<std::weak_ptr<connection_t>> connections;
  std::uint16_t bound_port = 0;

  void track(const std::shared_ptr<connection_t>& conn) {
    std::lock_guard lg{connections_mutex};
    connections.remove_if([](const auto& weak) { return weak.expired(); });
    connections.push_back(conn);
  }

  template <class F> void each_connection(F&& f) {
    std::vector<std::shared_ptr<connection_t>> live;
    {
      std::lock_guard lg{connections_mutex};
      for (auto& weak : connections) {
        if (auto conn = weak.lock()) {
          live.push_back(std::move(conn));
        }
      }
    }
    for (auto& conn : live) {
      f(*conn);
    }
  }

  // Asks the request hook first; a request it holds is routed when it resumes.
  void dispatch(const std::shared_ptr<connection_t>& conn, request_ptr request) {
    if (request_hook) {
      auto resume = [this, conn, request] {
        conn->post([this, conn, request] { route(conn, request); });
      };
      bool now = true;
      try {
        now = request_hook(request, std::move(resume));
      } catch (const std::exception& e) {
        TF_LOG(error) << "http: request hook failed: " << e.what();
      }
      if (!now) {
        return;
      }
    }
    route(conn, std::move(request));
  }

  void route(const std::shared_ptr<connection_t>& conn, request_ptr request) {
    auto response = std::make_shared<response_t>(conn);
    const handler_t* chosen = nullptr;
    for (auto& route : routes) {
      if (route.method != request->method) {
        continue;
      }
      if (auto groups = route.pattern->match(request->path)) {
        request->path_match = std::move(*groups);
        chosen = &route.handler;
        break;
      }
    }
    if (!chosen) {
      for (auto& [method, handler] : defaults) {
        if (method == request->method) {
          chosen = &handler;
          break;
        }
      }
    }
    if (!chosen) {
      return; // no reply: the response closes the connection as it goes
    }
    try {
      (*chosen)(std::move(response), std::move(request));
    } catch (const std::exception& e) {
      TF_LOG(error) << "http: handler failed: " << e.what();
    } catch (...) {
      TF_LOG(error) << "http: handler failed";
    }
  }

  void accept();
  // A place for the connection, or nothing (then logged now and then) when a cap is reached;
  // stranger tells whether the peer is neither local nor a priority address.
  std::optional<net::connection_limiter_t::slot_t> admit(const tcp::socket& socket, bool& stranger,
                                                         std::string& address);
  // Closes the connection that has waited longest for its head; false when none waits.
  bool evict_oldest_waiting();
  // The deadline for a handshake and a request head now.
  std::chrono::milliseconds head_timeout() const {
    const auto pressed = options.pressed_request_timeout;
    if (pressed.count() <= 0 || pressed >= options.request_timeout) {
      return options.request_timeout;
    }
    return limiter->open() * 4 >= limiter->strangers_pool() * 3 ? pressed : options.request_timeout;
  }

  void track_upgraded(const std::shared_ptr<upgraded_state_t>& state) {
    std::lock_guard lg{connections_mutex};
    upgraded.remove_if([](const auto& weak) { return weak.expired(); });
    upgraded.push_back(state);
  }

  template <class F> void each_upgraded(F&& f) {
    std::vector<std::shared_ptr<upgraded_state_t>> live;
    {
      std::lock_guard lg{connections_mutex};
      for (auto& weak : upgraded) {
        if (auto state = weak.lock()) {
          live.push_back(std::move(state));
        }
      }
    }
    for (auto& state : live) {
      f(*state);
    }
  }

  // On the I/O thread after stop(): waits for the upgraded connections to finish, up to
  // the deadline, then closes what is left and ends the loop.
  void drain_upgraded() {
    bool any = false;
    each_upgraded([&](upgraded_state_t&) { any = true; });
    if (any && std::chrono::steady_clock::now() < upgraded_deadline) {
      upgraded_drain.expires_after(std::chrono::milliseconds{10});
      upgraded_drain.async_wait([this](const error_code&) { drain_upgraded(); });
      return;
    }
    {
      std::lock_guard lg{core->mutex};
      core->stopped_upgraded = true;
    }
    std::vector<std::shared_ptr<upgraded_state_t>> left;
    {
      std::lock_guard lg{connections_mutex};
      for (auto& weak : upgraded) {
        if (auto state = weak.lock()) {
          left.push_back(std::move(state));
        }
      }
    }
    for (auto& state : left) {
      // On its own strand: its steps may be running on another I/O thread right now.
      asio::post(*state->strand, [state] { state->shutdown(); });
    }
    ioc.stop();
  }
};

namespace {

template <class Stream> tcp::socket& lowest(Stream& s) {
  if constexpr (std::is_same_v<Stream, tcp::socket>) {
    return s;
  } else {
    return s.next_layer();
  }
}

template <class Stream> class upgraded_impl_t;

template <class Stream> class conn_impl_t final : public connection_t {
public:
  template <class... Args>
  conn_impl_t(server_t::impl_t& server, strand_t strand, tcp::socket socket, Args&&... args)
      : connection_t{server.core, strand}, server_{server},
        stream_{std::in_place, std::move(socket), std::forward<Args>(args)...},
        timer_{std::in_place, strand} {}

  void start() {
    error_code ec;
    lowest(*stream_).set_option(tcp::no_delay(true), ec);
    remote_ = lowest(*stream_).remote_endpoint(ec);
    remote_ok_ = !ec;
    local_ = lowest(*stream_).local_endpoint(ec);
    wait_for_head();
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
      read_request();
    } else {
      stream_->async_handshake(asio::ssl::stream_base::server,
                               [self = self()](const error_code& ec) { self->on_handshake(ec); });
    }
  }

  // The place this connection holds against the server's caps.
  void hold(net::connection_limiter_t::slot_t slot) { slot_ = std::move(slot); }

  void deliver(std::shared_ptr<std::string> data, bool close) override {
    if (!stream_ || closing_) {
      return;
    }
    replied_ = true;
    arm(server_.options.write_timeout.count() > 0 ? server_.options.write_timeout
                                                  : server_.options.content_timeout);
    asio::async_write(*stream_, asio::buffer(*data),
                      [self = self(), data, close](const error_code& ec, std::size_t) {
                        if (ec || close || !self->keep_alive_) {
                          self->finish();
                        } else {
                          self->read_request();
                        }
                      });
  }

  void send_chunk(std::shared_ptr<std::string> head, std::span<const std::uint8_t> chunk, bool last,
                  bool close, std::function<void(bool)> done) override {
    if (!stream_ || closing_) {
      done(false);
      return;
    }
    replied_ = true;
    arm(server_.options.write_timeout.count() > 0 ? server_.options.write_timeout
                                                  : server_.options.content_timeout);
    const std::array<asio::const_buffer, 2> buffers{head ? asio::buffer(*head)
                                                         : asio::const_buffer{},
                                                    asio::buffer(chunk.data(), chunk.size())};
    asio::async_write(*stream_, buffers,
                      [self = self(), head, last, close,
                       done = std::move(done)](const error_code& ec, std::size_t) {
                        if (ec) {
                          self->finish();
                          done(false);
                          return;
                        }
                        if (!last) {
                          // The sender's next chunk is waited for as a reply is.
                          self->arm(self->server_.options.content_timeout);
                        } else if (close || !self->keep_alive_) {
                          self->finish();
                        } else {
                          self->read_request();
                        }
                        done(true);
                      });
  }

  void finish() override {
    waiting_since = 0;
    if (!stream_ || closing_) {
      return;
    }
    closing_ = true;
    if (body_unread_) {
      linger();
    } else if constexpr (std::is_same_v<Stream, tcp::socket>) {
      error_code ec;
      stream_->shutdown(tcp::socket::shutdown_send, ec);
      stream_->close(ec);
      cancel_timer();
    } else if (watching_) {
      // The close watch still reads; a close notify would be a second read at once.
      error_code ignored;
      lowest(*stream_).close(ignored);
      cancel_timer();
    } else {
      // Close notify, but a silent peer must not hold the connection: the timer closes
      // the socket if the peer never answers.
      arm(std::chrono::milliseconds{2000}, true);
      stream_->async_shutdown([self = self()](const error_code&) {
        error_code ignored;
        lowest(*self->stream_).close(ignored);
        self->cancel_timer();
      });
    }
  }

  void watch_close(std::function<void()> on_closed) override {
    if (!stream_ || closing_ || replied_ || watching_) {
      return;
    }
    watching_ = true;
    keep_alive_ = false; // whatever the peer sends meanwhile is not read as a request
    on_closed_ = std::move(on_closed);
    watch_read();
  }

  void abort() override {
    if (!stream_) {
      return;
    }
    error_code ec;
    lowest(*stream_).close(ec);
    if (timer_) {
      timer_->cancel();
    }
  }

  void release() override {
    stream_.reset();
    timer_.reset();
  }

private:
  std::shared_ptr<conn_impl_t> self() {
    return std::static_pointer_cast<conn_impl_t>(shared_from_this());
  }

  // The handshake or the next head: a wait a peer may drag out, so it has a deadline and the
  // connection may be evicted while it lasts.
  void wait_for_head() {
    waiting_since = std::chrono::steady_clock::now().time_since_epoch().count();
    arm(server_.head_timeout());
  }

  void arm(std::chrono::milliseconds timeout, bool force = false) {
    if (!timer_ || (closing_ && !force)) {
      return;
    }
    ++timer_generation_;
    timer_->expires_after(timeout);
    timer_->async_wait([self = self(), gen = timer_generation_](const error_code& ec) {
      if (ec || gen != self->timer_generation_ || !self->stream_) {
        return;
      }
      error_code ignored;
      lowest(*self->stream_).close(ignored);
    });
  }

  void cancel_timer() {
    if (timer_) {
      ++timer_generation_;
      timer_->cancel();
    }
  }

  bool stopped() {
    std::lock_guard lg{core_->mutex};
    return core_->stopped;
  }

  // After refusing a request whose body was never read: closing with the body still
  // arriving would reset the connection and could destroy the reply before the client has
  // read it. So the sending side is shut and what still comes is read and thrown away, for
  // a short while and a bounded amount, before the socket closes.
  void linger() {
    error_code ignored;
    lowest(*stream_).shutdown(tcp::socket::shutdown_send, ignored);
    arm(linger_time, true);
    drain(std::make_shared<std::array<char, 16 * 1024>>(), 0);
  }

  void drain(std::shared_ptr<std::array<char, 16 * 1024>> scratch, std::size_t drained) {
    lowest(*stream_).async_read_some(
        asio::buffer(*scratch),
        [self = self(), scratch, drained](const error_code& ec, std::size_t n) {
          if (!self->stream_) {
            return;
          }
          if (!ec && drained + n < linger_bytes) {
            self->drain(scratch, drained + n);
            return;
          }
          error_code ignored;
          lowest(*self->stream_).close(ignored);
          self->cancel_timer();
        });
  }

  void watch_read() {
    auto scratch = std::make_shared<std::array<char, 512>>();
    stream_->async_read_some(
        asio::buffer(*scratch), [self = self(), scratch](const error_code& ec, std::size_t) {
          if (self->replied_) {
            return;
          }
          if (!ec && self->stream_ && !self->closing_) {
            self->watch_read(); // bytes after the request are not wanted; keep listening
            return;
          }
          if (ec) {
            auto closed = std::move(self->on_closed_);
            self->on_closed_ = nullptr;
            if (closed) {
              closed();
            }
          }
        });
  }

  void on_handshake(const error_code& ec) {
    if (stopped() || !stream_) {
      return;
    }
    if (ec) {
      TF_LOG(debug) << "http: TLS handshake failed: " << ec.message();
      closing_ = true;
      error_code ignored;
      lowest(*stream_).close(ignored);
      cancel_timer();
      return;
    }
    if constexpr (!std::is_same_v<Stream, tcp::socket>) {
      if (server_.verify_hook) {
        const bool verified =
            remote_ok_ && server_.verify_hook(stream_->native_handle(), to_endpoint(remote_));
        if (!verified) {
          cancel_timer();
          arm(server_.options.content_timeout);
          keep_alive_ = false;
          auto request = std::make_shared<request_t>();
          request->tls = true;
          request->remote = to_endpoint(remote_);
          request->local = to_endpoint(local_);
          auto response = std::make_shared<response_t>(shared_from_this());
          if (server_.unverified_handler) {
            try {
              server_.unverified_handler(std::move(response), std::move(request));
            } catch (const std::exception& e) {
              TF_LOG(error) << "http: refusal handler failed: " << e.what();
            }
          }
          return;
        }
      }
    }
    read_request();
  }

  void read_request() {
    if (!stream_ || closing_) {
      return;
    }
    wait_for_head();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(head_limit()));
    // The declared length is judged with the head (413), not by the parser's own limit,
    // which would end the connection without a reply.
    parser_->body_limit(boost::none);
    bhttp::async_read_header(
        *stream_, buffer_, *parser_,
        [self = self()](const error_code& ec, std::size_t n) { self->on_header(ec, n); });
  }

  // The headers of a refusal the server writes itself.
  http_server::fields_t own_reply_headers() const {
    http_server::fields_t headers;
    if (server_.options.refusal_headers) {
      headers = server_.options.refusal_headers();
    }
    headers.emplace_back("Connection", "close");
    return headers;
  }

  // With a request limit the head may take all of it, up to the longest field the parser can
  // hold (it throws beyond); a longer head is answered 413.
  std::size_t head_limit() const {
    const auto limit = server_.options.request_limit;
    return limit > 0 ? std::min(limit, longest_head) : server_.options.header_limit;
  }

  // Too large for the request limit: 413 before any gate or handler sees it, and the
  // connection ends after the reply.
  void refuse_oversized() {
    keep_alive_ = false;
    body_unread_ = true;
    auto response = std::make_shared<response_t>(shared_from_this());
    response->write(413, {}, own_reply_headers());
  }

  void on_header(const error_code& ec, std::size_t head_bytes) {
    waiting_since = 0;
    if (stopped() || !stream_) {
      return;
    }
    if ((ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) &&
        server_.options.request_limit > 0) {
      refuse_oversized();
      return;
    }
    if (ec) {
      if (ec != bhttp::error::end_of_stream && ec != asio::error::operation_aborted) {
        TF_LOG(debug) << "http: bad or incomplete request: " << ec.message();
      }
      finish();
      return;
    }
    if (server_.upgrade_hook &&
        parser_->get().find(bhttp::field::upgrade) != parser_->get().end()) {
      hand_over();
      return;
    }
    head_bytes_ = head_bytes;
    if (const auto limit = server_.options.request_limit; limit > 0) {
      const auto length = parser_->content_length();
      if (head_bytes > limit || (length && *length > limit - head_bytes)) {
        refuse_oversized();
        return;
      }
    }
    if (parser_->is_done()) {
      on_request();
      return;
    }
    if (!admit_body()) {
      return;
    }
    arm(server_.options.body_timeout);
    bhttp::async_read(*stream_, buffer_, *parser_,
                      [self = self()](const error_code& ec, std::size_t) {
                        if (self->stopped() || !self->stream_) {
                          return;
                        }
                        if (ec == bhttp::error::body_limit &&
                            self->server_.options.request_limit > 0) {
                          self->refuse_oversized();
                          return;
                        }
                        if (ec) {
                          TF_LOG(debug) << "http: request body failed: " << ec.message();
                          self->finish();
                          return;
                        }
                        self->on_request();
                      });
  }

  // The request as its head gives it (no body yet).
  request_ptr request_from_head() const {
    const auto& head = parser_->get();
    auto request = std::make_shared<request_t>();
    request->method = std::string{head.method_string()};
    const std::string_view target = head.target();
    const auto q = target.find('?');
    request->path = std::string{target.substr(0, q)};
    if (q != std::string_view::npos) {
      request->query_string = std::string{target.substr(q + 1)};
    }
    for (const auto& field : head) {
      request->headers.emplace_back(std::string{field.name_string()}, std::string{field.value()});
    }
    request->remote = to_endpoint(remote_);
    request->local = to_endpoint(local_);
    request->tls = !std::is_same_v<Stream, tcp::socket>;
    return request;
  }

  // Before a body is read: the gate decides from the head, then the size limit and the
  // server's budget. False when the request was refused (its reply is on its way and the
  // connection ends after it).
  bool admit_body() {
    keep_alive_ = false; // a refused body stays unread, so nothing after it can be parsed
    body_unread_ = true;
    auto response = std::make_shared<response_t>(shared_from_this());
    if (server_.body_gate) {
      const auto head = request_from_head();
      bool admitted = false;
      try {
        admitted = server_.body_gate(response, *head);
      } catch (const std::exception& e) {
        TF_LOG(error) << "http: body gate failed: " << e.what();
      }
      if (!admitted) {
        return false;
      }
    }
    const auto length = parser_->content_length();
    if (length && *length > server_.options.body_limit) {
      response->write(413, {}, own_reply_headers());
      return false;
    }
    const std::size_t share =
        length ? static_cast<std::size_t>(*length) : server_.options.body_limit;
    if (core_->body_bytes.fetch_add(share) + share > server_.options.body_budget) {
      core_->body_bytes.fetch_sub(share);
      const auto address = remote_ok_ ? remote_.address().to_string() : std::string{};
      if (const auto count = logging::peer_line_gate().tick("bodies over budget", address)) {
        TF_LOG(warning) << "http: request bodies over budget; refusing one of " << share
                        << " bytes from [" << address << "]" << logging::times_since_last(*count);
      }
      response->write(503, {}, own_reply_headers());
      return false;
    }
    body_hold_ = std::shared_ptr<void>(
        nullptr, [core = core_, share](void*) { core->body_bytes.fetch_sub(share); });
    // A chunked body may still grow: the body limit, and what the request limit leaves.
    auto grow_limit = server_.options.body_limit;
    if (const auto limit = server_.options.request_limit; limit > 0) {
      grow_limit = std::min(grow_limit, limit - std::min(limit, head_bytes_));
    }
    parser_->body_limit(grow_limit);
    body_unread_ = false;
    // The reply slot made here goes unused; a request that now reads its body gets another.
    response->pass();
    return true;
  }

  // Gives the connection, with what was read past the head, to the upgrade hook.
  void hand_over() {
    auto request = request_from_head();
    parser_.reset();
    const auto ahead = buffer_.data();
    std::string bytes{static_cast<const char*>(ahead.data()), ahead.size()};
    buffer_.consume(buffer_.size());
    cancel_timer();
    closing_ = true;
    auto state =
        std::make_shared<upgraded_impl_t<Stream>>(std::move(*stream_), *strand_, std::move(bytes));
    stream_.reset();
    state->core = core_;
    state->strand = *strand_;
    state->slot = std::move(slot_);
    if (remote_ok_) {
      state->remote = to_endpoint(remote_);
    }
    server_.track_upgraded(state);
    auto conn = std::make_unique<upgraded_t>(state);
    try {
      server_.upgrade_hook(conn, std::move(request));
    } catch (const std::exception& e) {
      TF_LOG(error) << "http: upgrade handler failed: " << e.what();
    }
  }

  void on_request() {
    arm(server_.options.content_timeout);
    auto request = request_from_head();
    auto message = parser_->release();
    parser_.reset();
    keep_alive_ = message.keep_alive();
    request->body = std::move(message.body());
    request->body_hold = std::move(body_hold_);
    replied_ = false;
    server_.dispatch(shared_from_this(), std::move(request));
  }

  server_t::impl_t& server_;
  std::optional<Stream> stream_;
  std::optional<asio::steady_timer> timer_;
  std::uint64_t timer_generation_ = 0;
  std::size_t head_bytes_ = 0;
  // Room for the longest head the limits let through, and never less than 16 KiB.
  beast::flat_buffer buffer_{std::max<std::size_t>(16 * 1024, head_limit() + 1024)};
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  tcp::endpoint remote_;
  tcp::endpoint local_;
  bool remote_ok_ = false;
  bool keep_alive_ = false;
  bool closing_ = false;
  bool replied_ = false;     // the reply to the current request is written
  bool body_unread_ = false; // the request was refused before its body was read
  bool watching_ = false;    // a close watch reads while the reply is held
  std::function<void()> on_closed_;
  std::shared_ptr<void> body_hold_;
  std::optional<net::connection_limiter_t::slot_t> slot_;
};

template <class Stream>
class upgraded_impl_t final : public upgraded_state_t,
                              public std::enable_shared_from_this<upgraded_impl_t<Stream>> {
public:
  upgraded_impl_t(Stream&& stream, const strand_t& strand, std::string ahead)
      : stream_{std::in_place, std::move(stream)}, timer_{std::in_place, strand},
        ahead_{std::move(ahead)} {}

  void read_some(std::size_t max, std::function<void(bool, std::string)> done) override {
    if (!stream_ || closed_) {
      asio::post(timer_->get_executor(), [done = std::move(done)] { done(false, {}); });
      return;
    }
    if (!ahead_.empty()) {
      const auto n = std::min(max, ahead_.size());
      std::string bytes = ahead_.substr(0, n);
      ahead_.erase(0, n);
      asio::post(timer_->get_executor(),
                 [self = this->shared_from_this(), done = std::move(done),
                  bytes = std::move(bytes)]() mutable { done(true, std::move(bytes)); });
      return;
    }
    auto buffer = std::make_shared<std::string>(max, '\0');
    stream_->async_read_some(asio::buffer(*buffer),
                             [self = this->shared_from_this(), buffer,
                              done = std::move(done)](const error_code& ec, std::size_t n) {
                               if (ec) {
                                 done(false, {});
                                 return;
                               }
                               buffer->resize(n);
                               done(true, std::move(*buffer));
                             });
  }

  void write(std::shared_ptr<const std::string> data, std::function<void(bool)> done) override {
    if (!stream_ || closed_) {
      asio::post(timer_->get_executor(), [done = std::move(done)] { done(false); });
      return;
    }
    asio::async_write(*stream_, asio::buffer(*data),
                      [self = this->shared_from_this(), data,
                       done = std::move(done)](const error_code& ec, std::size_t) { done(!ec); });
  }

  void wait(std::chrono::milliseconds delay, std::function<void(bool)> done) override {
    if (!timer_) {
      return;
    }
    timer_->expires_after(delay);
    timer_->async_wait([self = this->shared_from_this(),
                        done = std::move(done)](const error_code& ec) { done(!ec); });
  }

  void cancel_wait() override {
    if (timer_) {
      timer_->cancel();
    }
  }

  void shutdown() override {
    if (!stream_ || closed_) {
      return;
    }
    closed_ = true;
    error_code ignored;
    lowest(*stream_).shutdown(tcp::socket::shutdown_both, ignored);
    lowest(*stream_).close(ignored);
    if (timer_) {
      timer_->cancel();
    }
  }

  void release() override {
    stream_.reset();
    timer_.reset();
  }

private:
  std::optional<Stream> stream_;
  std::optional<asio::steady_timer> timer_;
  std::string ahead_;
  bool closed_ = false;
};

} // namespace

void server_t::impl_t::accept() {
  auto strand = asio::make_strand(ioc);
  acceptor.async_accept(strand, [this, strand](const error_code& ec, tcp::socket socket) {
    {
      std::lock_guard lg{core->mutex};
      if (core->stopped) {
        return;
      }
    }
    if (ec == asio::error::operation_aborted) {
      return;
    }
    if (ec) {
      // Out of descriptors or similar: try again shortly rather than spin.
      TF_LOG(warning) << "http: accept failed: " << ec.message();
      accept_retry.expires_after(std::chrono::milliseconds{100});
      accept_retry.async_wait([this](const error_code& wait_ec) {
        if (!wait_ec) {
          accept();
        }
      });
      return;
    }
    accept();
    bool stranger = false;
    std::string address;
    auto slot = admit(socket, stranger, address);
    if (!slot) {
      error_code ignored;
      socket.close(ignored);
      return;
    }
    if (tls) {
      auto conn = std::make_shared<conn_impl_t<asio::ssl::stream<tcp::socket>>>(
          *this, strand, std::move(socket), *tls);
      conn->hold(std::move(*slot));
      conn->evictable = stranger;
      conn->peer_address = address;
      track(conn);
      asio::dispatch(strand, [conn] { conn->start(); });
    } else {
      auto conn = std::make_shared<conn_impl_t<tcp::socket>>(*this, strand, std::move(socket));
      conn->hold(std::move(*slot));
      conn->evictable = stranger;
      conn->peer_address = address;
      track(conn);
      asio::dispatch(strand, [conn] { conn->start(); });
    }
  });
}

std::optional<net::connection_limiter_t::slot_t> server_t::impl_t::admit(const tcp::socket& socket,
                                                                         bool& stranger,
                                                                         std::string& address) {
  error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  address = ec ? std::string{} : remote.address().to_string();
  const bool local = net::is_local_client_address(address);
  const bool priority =
      options.priority_address && !address.empty() && !local && options.priority_address(address);
  stranger = !local && !priority;
  auto slot = limiter->acquire(address, priority);
  if (!slot && options.evict_waiting_heads && !net::is_local_client_address(address) &&
      limiter->open_from(address) < limiter->caps().per_address && evict_oldest_waiting()) {
    slot = limiter->acquire(address, priority, true);
    if (slot) {
      if (const auto evicted = refused_log.tick()) {
        TF_LOG(warning) << "http: connection limit reached on port " << bound_port << " (from ["
                        << address << "]); " << *evicted
                        << " connection(s) taken by closing the one waiting longest for its "
                           "request";
      }
      return slot;
    }
  }
  if (!slot) {
    if (const auto refused = refused_log.tick()) {
      TF_LOG(warning) << "http: connection limit reached on port " << bound_port << " (from ["
                      << address << "]); " << *refused << " connection(s) closed at once";
    }
  }
  return slot;
}

bool server_t::impl_t::evict_oldest_waiting() {
  std::shared_ptr<connection_t> oldest;
  {
    std::lock_guard lg{connections_mutex};
    // The place goes to a newcomer at the cost of the address that holds the most heads
    // waiting, its longest-waiting one: a flood from a few addresses gives way first, and a
    // lone slow newcomer, still in its handshake on a loaded host, is not the next one taken.
    std::vector<std::shared_ptr<connection_t>> waiting_heads;
    std::unordered_map<std::string, std::size_t> per_address;
    for (auto& weak : connections) {
      auto conn = weak.lock();
      if (conn && conn->evictable && conn->waiting_since.load() != 0) {
        ++per_address[conn->peer_address];
        waiting_heads.push_back(std::move(conn));
      }
    }
    std::size_t most = 0;
    std::int64_t since = 0;
    for (auto& conn : waiting_heads) {
      const auto held = per_address[conn->peer_address];
      const auto waiting = conn->waiting_since.load();
      if (waiting != 0 && (!oldest || held > most || (held == most && waiting < since))) {
        oldest = conn;
        most = held;
        since = waiting;
      }
    }
    if (!oldest) {
      return false;
    }
    // Chosen once: the next newcomer takes another's place.
    oldest->waiting_since = 0;
  }
  oldest->post([oldest] { oldest->abort(); });
  return true;
}

// --- server ------------------------------------------------------------------------------

server_t::server_t(std::unique_ptr<impl_t> impl) : impl_{std::move(impl)} {}

server_t::~server_t() {
  stop();
  // Drain what the stop left pending, then free the sockets that outside references keep.
  do {
    impl_->ioc.restart();
  } while (impl_->ioc.poll() > 0);
  impl_->each_connection([](connection_t& conn) {
    conn.release();
    conn.drop_strand();
  });
  impl_->each_upgraded([&](upgraded_state_t& state) {
    state.release();
    std::lock_guard lg{impl_->core->mutex};
    state.strand.reset();
  });
  {
    std::lock_guard lg{impl_->core->mutex};
    impl_->core->stopped_upgraded = true;
    impl_->core->ioc = nullptr;
  }
}

std::pair<std::unique_ptr<server_t>, std::string> server_t::create(options_t options) {
  auto impl = std::make_unique<impl_t>();
  impl->options = std::move(options);
  impl->core->ioc = &impl->ioc;
  impl->limiter.emplace(impl->options.connection_caps);
  if (!impl->options.cert_file.empty() || !impl->options.key_file.empty()) {
    try {
      impl->tls.emplace(asio::ssl::context::tls_server);
      impl->tls->set_options(asio::ssl::context::default_workarounds |
                             asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                             asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                             asio::ssl::context::single_dh_use);
      SSL_CTX_set_min_proto_version(impl->tls->native_handle(), TLS1_2_VERSION);
      if (SSL_CTX_set_cipher_list(impl->tls->native_handle(), tls12_ciphers) != 1) {
        return {nullptr, "no TLS 1.2 cipher suite left"};
      }
      impl->tls->use_certificate_chain_file(impl->options.cert_file);
      impl->tls->use_private_key_file(impl->options.key_file, asio::ssl::context::pem);
    } catch (const boost::system::system_error& e) {
      return {nullptr, e.what()};
    }
  }
  return {std::unique_ptr<server_t>{new server_t{std::move(impl)}}, std::string{}};
}

void server_t::resource(std::string_view method, std::string_view path_regex, handler_t handler) {
  impl_->routes.push_back({std::string{method},
                           std::make_unique<route_pattern_t>(std::string{path_regex}),
                           std::move(handler)});
}

void server_t::default_resource(std::string_view method, handler_t handler) {
  impl_->defaults.emplace_back(std::string{method}, std::move(handler));
}

void server_t::set_verify_hook(verify_hook_t hook) {
  impl_->verify_hook = std::move(hook);
}

void server_t::set_unverified_handler(handler_t handler) {
  impl_->unverified_handler = std::move(handler);
}

void server_t::set_upgrade_hook(upgrade_hook_t hook) {
  impl_->upgrade_hook = std::move(hook);
}

void server_t::set_body_gate(body_gate_t gate) {
  impl_->body_gate = std::move(gate);
}

void server_t::set_request_hook(request_hook_t hook) {
  impl_->request_hook = std::move(hook);
}

std::size_t server_t::open_connections() const {
  return impl_->limiter->open();
}

std::size_t server_t::open_connections_from(std::string_view address) const {
  return impl_->limiter->open_from(address);
}

std::string server_t::bind() {
  try {
    const auto address = asio::ip::make_address(impl_->options.address);
    const tcp::endpoint endpoint{address, impl_->options.port};
    auto& acceptor = impl_->acceptor;
    acceptor.open(endpoint.protocol());
    if (impl_->options.reuse_address) {
      acceptor.set_option(tcp::acceptor::reuse_address(true));
    }
    if (address.is_v6()) {
      acceptor.set_option(asio::ip::v6_only(false));
    }
    acceptor.bind(endpoint);
    acceptor.listen();
    impl_->bound_port = acceptor.local_endpoint().port();
    if (impl_->tls && impl_->verify_hook) {
      // Every client must show a certificate; any certificate completes the handshake and
      // the verify hook decides afterwards, so a refusal can still be answered in HTTP.
      impl_->tls->set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert |
                                  asio::ssl::verify_client_once);
      impl_->tls->set_verify_callback([](bool, asio::ssl::verify_context&) { return true; });
    }
    impl_->accept();
    return {};
  } catch (const boost::system::system_error& e) {
    error_code ignored;
    impl_->acceptor.close(ignored);
    return e.code().message();
  }
}

std::uint16_t server_t::port() const {
  return impl_->bound_port;
}

void server_t::run() {
  {
    std::lock_guard lg{impl_->core->mutex};
    if (impl_->core->stopped) {
      return;
    }
  }
  // A handler's step that throws loses its connection, never the server.
  const auto serve = [impl = impl_.get()] {
    while (true) {
      try {
        impl->ioc.run();
        return;
      } catch (const std::exception& e) {
        TF_LOG(error) << "http: a connection failed: " << e.what();
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < impl_->options.io_threads; ++i) {
    pool.emplace_back(serve);
  }
  serve();
  for (auto& thread : pool) {
    thread.join();
  }
}

void server_t::stop() {
  {
    std::lock_guard lg{impl_->core->mutex};
    if (impl_->core->stopped) {
      return;
    }
    impl_->core->stopped = true;
  }
  asio::post(impl_->accept_strand, [impl = impl_.get()] {
    error_code ignored;
    impl->acceptor.close(ignored);
    impl->accept_retry.cancel();
    impl->each_connection([](connection_t& conn) {
      asio::post(conn.strand(), [conn = conn.shared_from_this()] { conn->abort(); });
    });
    impl->upgraded_deadline = std::chrono::steady_clock::now() + std::chrono::seconds{1};
    impl->drain_upgraded();
  });
}

} // namespace http_server
