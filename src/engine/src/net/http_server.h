#pragma once
// A small HTTP/1.1 server over plain TCP or TLS, shared by the engine's HTTP services.
// Routes are regular expressions over the whole path, tried in registration order per
// method; paths without a route go to a default handler per method. A handler gets the
// request and a response it may answer at once or hold and answer later from any thread, with
// the whole body or streamed in chunks behind a known length.
//
// Every connection is bounded: the TLS handshake and the request head must arrive within
// the request time-out, the body within the body time-out, the reply within the content
// time-out; the head and the body each have a size limit, the bodies held at once a budget,
// and the connections a total cap and a cap per peer address. TLS 1.2 is offered with
// forward-secret key exchange only. Boost.Asio and Beast stay in http_server.cpp.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/connection_limits.h"

struct ssl_st;

namespace http_server {

struct endpoint_t {
  std::string address; // text of the address; IPv6 keeps its zone suffix
  std::uint16_t port = 0;

  auto operator<=>(const endpoint_t&) const = default;
};

using fields_t = std::vector<std::pair<std::string, std::string>>;

struct request_t {
  std::string method;
  std::string path;         // without the query string
  std::string query_string; // without the "?"
  fields_t headers;         // in the order received
  std::string body;
  // The whole path match first, then the groups of the route's expression.
  std::vector<std::string> path_match;
  endpoint_t remote;
  endpoint_t local;
  bool tls = false;
  // Holds the body's share of the server's body budget for as long as the request lives.
  std::shared_ptr<void> body_hold;

  // The value of the first header with this name (any letter case).
  std::optional<std::string_view> header(std::string_view name) const;
  // The first value of that header, or "" without one.
  std::string header_text(std::string_view name) const;
};

// The arguments of a query string, in order, percent-decoded ("+" as a space).
fields_t parse_query(std::string_view query);
// The first argument of that name, names compared without regard to letter case.
std::optional<std::string> find_arg(const fields_t& args, std::string_view name);

class connection_t;
class body_writer_t;
using body_writer_ptr = std::shared_ptr<body_writer_t>;

// One reply slot. The first write wins; later writes are ignored. When the last reference
// goes without a write, the connection is closed without a reply.
class response_t {
public:
  explicit response_t(std::shared_ptr<connection_t> conn);
  // A reply slot without a connection: the write goes to sink (handlers under test).
  using sink_t = std::function<void(unsigned status, std::string body, fields_t headers)>;
  explicit response_t(sink_t sink);
  ~response_t();
  response_t(const response_t&) = delete;
  response_t& operator=(const response_t&) = delete;

  // Sends the status line, the given headers (Content-Length is always added, except to
  // 1xx and 204 replies, which go without a body) and the body. With close the connection ends
  // after the reply, else the next request is read. Safe from any thread. False when a reply was
  // already written.
  bool write(unsigned status, std::string body, fields_t headers = {}, bool close = true);
  // A streamed reply: the status line, the headers and a Content-Length of length now, the
  // body afterwards through the writer, chunk by chunk (see body_writer_t). Nothing when a
  // reply was already written. With length 0 the reply is complete at once.
  body_writer_ptr stream(unsigned status, std::uint64_t length, fields_t headers = {},
                         bool close = true);
  // Closes the connection without a reply.
  void close();
  // Lets this slot go without a reply and without closing the connection: for a body gate
  // that admits the request (the handler gets a reply slot of its own).
  void pass();
  // For a reply held on purpose: runs f once, on the connection's strand, when the peer
  // closes the connection (or its deadline cuts it) before the reply is written. The
  // connection then ends after its reply. Safe from any thread.
  void on_peer_closed(std::function<void()> f);

private:
  std::shared_ptr<connection_t> conn_;
  sink_t sink_;
  bool done_ = false;
};

// The body of a streamed reply. The sender writes one chunk at a time and waits for its
// done before the next; the bytes stay the sender's, are read straight from its storage and
// are not copied, so they must stay valid until done runs, and may be reused or wiped then.
// done(true): the chunk has been written out; done(false): it was not, and the reply has
// ended (the connection failed or closed, or the chunk would pass the announced length, or
// another chunk was still on its way). done runs on the connection's strand, or at once for a
// reply slot without a connection; never under the writer's caller's locks when called from
// another thread. A writer let go before the whole length was written closes the
// connection, so the peer sees a cut reply, never a short one taken for whole.
class body_writer_t {
public:
  struct state_t;
  explicit body_writer_t(std::shared_ptr<state_t> state);
  ~body_writer_t();
  body_writer_t(const body_writer_t&) = delete;
  body_writer_t& operator=(const body_writer_t&) = delete;

  void write(std::span<const std::uint8_t> chunk, std::function<void(bool ok)> done);
  // Bytes of the announced length not yet handed to write.
  std::uint64_t remaining() const;
  // Ends the reply short of its length: the connection is closed.
  void abort();

private:
  std::shared_ptr<state_t> state_;
};

struct upgraded_state_t;

// A connection handed over after a request that carries an "Upgrade" header: the server
// neither reads nor writes it any more. Bytes that arrived behind the request head are
// returned by the first read. Completions run on the connection's strand (on one I/O thread at
// a time), the only place that may call read_some, write, wait, cancel_wait and shutdown.
class upgraded_t {
public:
  explicit upgraded_t(std::shared_ptr<upgraded_state_t> state);
  ~upgraded_t(); // closes the connection
  upgraded_t(const upgraded_t&) = delete;
  upgraded_t& operator=(const upgraded_t&) = delete;

  // The peer; nothing when its address could not be read.
  const std::optional<endpoint_t>& remote() const;
  // What arrives, up to max bytes; ok false on an error or the end of the stream.
  void read_some(std::size_t max, std::function<void(bool ok, std::string bytes)> done);
  // Writes all of data.
  void write(std::shared_ptr<const std::string> data, std::function<void(bool ok)> done);
  // From any thread: runs f on the connection's strand, unless the server has stopped.
  void post(std::function<void()> f);
  // One timer: done(true) after the delay; done(false) when cancelled or waited on again.
  void wait(std::chrono::milliseconds delay, std::function<void(bool fired)> done);
  void cancel_wait();
  // Shuts TCP down both ways and closes it, without a TLS close notification.
  void shutdown();

private:
  std::shared_ptr<upgraded_state_t> state_;
};

// A refusal's last words: one write of all of data, then the connection is shut down,
// whether or not the write went through.
void write_and_shut_down(std::unique_ptr<upgraded_t> conn, std::string data);

using response_ptr = std::shared_ptr<response_t>;
using request_ptr = std::shared_ptr<request_t>;
using handler_t = std::function<void(response_ptr, request_ptr)>;
// Decides about a TLS client after its handshake: non-zero lets its requests through.
using verify_hook_t = std::function<int(ssl_st*, const endpoint_t& remote)>;
// Takes every request with an "Upgrade" header, before any route. The hook may move the
// connection out; one left in place is closed without an answer.
using upgrade_hook_t = std::function<void(std::unique_ptr<upgraded_t>& conn, request_ptr request)>;
// Decides about a request that carries a body from its head alone (request->body is still
// empty), before any of the body is read. False: the gate has written its refusal, the body
// is never read and the connection ends after the reply. Runs on the I/O thread.
using body_gate_t = std::function<bool(const response_ptr& response, const request_t& head)>;
// Sees every whole request before its route is looked up. True: it is dispatched now. False:
// the hook keeps resume and calls it once, from any thread, to dispatch it later (so that
// outside work it needs is done off the I/O threads).
using request_hook_t =
    std::function<bool(const request_ptr& request, std::function<void()> resume)>;

struct options_t {
  std::string address = "0.0.0.0";
  std::uint16_t port = 0; // 0: the system picks one (see server_t::port)
  bool reuse_address = true;
  std::chrono::milliseconds request_timeout{5000};   // handshake and request head
  std::chrono::milliseconds body_timeout{20000};     // the request body
  std::chrono::milliseconds content_timeout{300000}; // waiting for and writing the reply
  std::size_t header_limit = 8192;                   // bytes of the request line and headers
  std::size_t body_limit = 64 * 1024;                // bytes of a request body (more: 413)
  std::size_t body_budget = 16 * 1024 * 1024;        // bytes of bodies held at once (more: 503)
  // Bytes of the request head and body together; a request over it gets 413 before any
  // handler or gate sees it. 0: only the head and body limits apply.
  std::size_t request_limit = 0;
  // Extra headers of the refusals the server writes itself (413, 503), asked for each one.
  std::function<fields_t()> refusal_headers;
  // Each write of a reply; 0: the content time-out covers the write too.
  std::chrono::milliseconds write_timeout{0};
  // Threads that run the one I/O loop: run()'s own and io_threads - 1 more. Each connection's
  // steps stay in order on a strand of its own, but handlers of different connections run at
  // once.
  unsigned io_threads = 1;
  // Connections open at once, in all and per peer address; more are closed at once.
  net::connection_caps_t connection_caps = net::default_connection_caps();
  // Addresses that may take the caps' priority reserve (asked once per new connection, on the
  // accepting thread).
  std::function<bool(std::string_view address)> priority_address;
  // With the strangers' pool full, a newcomer within its own share closes the connection that
  // has waited longest for its request head (its TLS handshake included) and takes its place,
  // rather than being closed itself: peers holding half-sent heads cannot keep everyone out.
  // Only strangers' connections give way, never a local client's or a priority address's.
  bool evict_waiting_heads = false;
  // While the pool is three quarters full, the handshake and head must come within this
  // instead of request_timeout; 0: always request_timeout.
  std::chrono::milliseconds pressed_request_timeout{0};
  // TLS when both are set: PEM certificate chain and private key files. TLS 1.2 or newer;
  // TLS 1.2 without the suites of static RSA key exchange.
  std::string cert_file;
  std::string key_file;
};

class server_t {
public:
  // Builds the server; with TLS files set, loads them. The reason when that fails.
  static std::pair<std::unique_ptr<server_t>, std::string> create(options_t options);
  ~server_t();
  server_t(const server_t&) = delete;
  server_t& operator=(const server_t&) = delete;

  // Serves requests of this method whose whole path (without the query) matches path_regex,
  // a POSIX extended regular expression; path_match holds the path and then its groups.
  // Routes are tried in the order they were added.
  void resource(std::string_view method, std::string_view path_regex, handler_t handler);
  void default_resource(std::string_view method, handler_t handler);

  // TLS only. With a hook, every client must present a certificate (any certificate
  // completes the handshake); then the hook decides. A refused client gets the unverified
  // handler's reply instead of having its request read.
  void set_verify_hook(verify_hook_t hook);
  void set_unverified_handler(handler_t handler);

  // Upgraded connections outlive stop() by up to a second, so that a closing frame they
  // queued before it still goes out.
  void set_upgrade_hook(upgrade_hook_t hook);

  // Without a gate every body within the limits is read.
  void set_body_gate(body_gate_t gate);

  void set_request_hook(request_hook_t hook);

  // Connections open now, in all and from one address (as the socket gives it).
  std::size_t open_connections() const;
  std::size_t open_connections_from(std::string_view address) const;

  // Resolves, binds and listens. "" on success, else the reason.
  std::string bind();
  // The port actually bound (after bind()).
  std::uint16_t port() const;
  // Serves on the calling thread, and on io_threads - 1 threads of its own, until stop();
  // joins those before it returns. Handlers run on these threads.
  void run();
  // From any thread: closes the acceptor and every open connection and ends run().
  void stop();

  struct impl_t;

private:
  explicit server_t(std::unique_ptr<impl_t> impl);
  std::unique_ptr<impl_t> impl_;
};

} // namespace http_server
