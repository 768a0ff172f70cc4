#pragma once
// Internals of the RTSP server, shared by the server and its command functions only (this
// header brings in Boost.Asio; nothing else should include it).

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/log_gate.h"
#include "net/connection_limits.h"
#include "net/network.h"
#include "stream/rtsp.h"
#include "rtsp_message/rtsp_message.h"
#include "stream/stream.h"
#include "core/thread_safe.h"
#include "core/utility.h"

namespace rtsp_stream {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// Largest request, header block or envelope a connection accepts.
constexpr std::size_t max_msg_size = 2048;
// A connection must deliver its whole request within this time, so that a silent or
// trickling client cannot keep a connection (and its buffer) forever.
constexpr std::chrono::milliseconds default_request_timeout{10000};

// Why a stream is refused while the desktop app is not running.
constexpr std::string_view lease_missing =
    "Kestrove isn't open on the host PC. Open Kestrove there to share.";

// freeMessage, then the record itself.
void free_msg(PRTSP_MESSAGE msg);
using msg_t = util::uniq_ptr<RTSP_MESSAGE, util::Destroy<free_msg>>;

class rtsp_server_t;
using cmd_func_t = std::function<void(rtsp_server_t* server, tcp::socket& sock,
                                      launch_session_t& session, msg_t&& req)>;

// One connection: one request, one reply. Every pending read holds a reference; when the
// last one completes without starting another, the connection closes.
class socket_t : public std::enable_shared_from_this<socket_t> {
public:
  using handle_data_fn_t = std::function<void(tcp::socket&, launch_session_t&, msg_t&&)>;

  socket_t(asio::io_context& io, handle_data_fn_t fn);

  // Starts the deadline and the first read.
  void begin_request(std::chrono::milliseconds timeout);

  void read();
  void read_plaintext_payload();
  static void handle_read_plaintext(std::shared_ptr<socket_t>& self, const error_code& ec,
                                    std::size_t n);
  static void handle_plaintext_payload(std::shared_ptr<socket_t>& self, const error_code& ec,
                                       std::size_t n);
  static void handle_read_encrypted_header(std::shared_ptr<socket_t>& self, const error_code& ec,
                                           std::size_t n);
  static void handle_read_encrypted_message(std::shared_ptr<socket_t>& self, const error_code& ec,
                                            std::size_t n);

  handle_data_fn_t handle_data_fn;
  tcp::socket sock;
  std::array<char, max_msg_size> msg_buf{};
  char* crlf = nullptr;  // first byte after the header block (plain RTSP)
  char* begin = nullptr; // first free byte
  std::shared_ptr<launch_session_t> session;
  asio::steady_timer deadline;
  bool timed_out = false;
  // The connection's place against the server's caps, freed with the connection.
  std::optional<net::connection_limiter_t::slot_t> slot;

private:
  char* buf_end() { return msg_buf.data() + msg_buf.size(); }
  // Replies 400 "BAD REQUEST" in the connection's framing, then closes.
  void refuse();
  void close(const char* where);
  void dispatch(msg_t msg);
};

class rtsp_server_t {
public:
  rtsp_server_t();
  ~rtsp_server_t();
  rtsp_server_t(const rtsp_server_t&) = delete;
  rtsp_server_t& operator=(const rtsp_server_t&) = delete;

  // 0, or -1 with ec set.
  int bind(net::af_e af, std::uint16_t port, error_code& ec);
  void handle_accept(const error_code& ec);
  void handle_msg(tcp::socket& sock, launch_session_t& session, msg_t&& req);
  // Runs the handler thread until `shutdown` is raised and stop() is called.
  void start_handler(std::shared_ptr<safe::event_t<bool>> shutdown);
  // Stops the I/O context, joins the handler thread, closes the acceptor and ends every live
  // session.
  void stop();
  // The port the acceptor listens on (0 when not listening).
  std::uint16_t local_port();

  // Pending launch session: offers one (false when one is already pending or the desktop
  // app's lease is missing), and drops the pending one when it has this id.
  bool session_raise(std::shared_ptr<launch_session_t> launch_session);
  void session_clear(std::uint32_t launch_session_id);

  // Live-session registry. Sessions are stopped and joined outside the registry's lock, so
  // that asking for the count never waits for a session's threads.
  void insert(const std::shared_ptr<stream::session_t>& session);
  void remove(const std::shared_ptr<stream::session_t>& session);
  // Stops, joins and removes every session (all) or only those that are stopping.
  void clear(bool all);
  // Ends the sessions whose certificate matches; how many it ended. A pending launch session
  // that matches is dropped on the I/O thread.
  int clear_matching(std::function<bool(const std::string&)> matches);
  int clear_everything();
  int clear_by_cert(const std::string& client_cert);
  int session_count();
  // Runs fn on every live session with this certificate, under the registry's lock.
  void for_each_by_cert(const std::string& client_cert,
                        const std::function<void(stream::session_t&)>& fn);

  safe::event_t<std::shared_ptr<launch_session_t>> launch_event;
  std::unordered_map<std::string_view, cmd_func_t> cmd_map;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::shared_ptr<socket_t> next_socket;
  std::chrono::milliseconds request_timeout = default_request_timeout;
  // Connections open at once, in all and per peer address (taken at bind()).
  net::connection_caps_t connection_caps = net::default_connection_caps();

private:
  void accept_next();
  bool has_live_sessions();
  // Arms (or re-arms) the pending launch session's expiry; runs on the I/O thread.
  void arm_launch_timer(std::uint32_t launch_session_id);
  // Stops and joins sessions already taken out of the registry.
  static void end_sessions(std::vector<std::shared_ptr<stream::session_t>>& sessions);
  void handler_loop(std::shared_ptr<safe::event_t<bool>> shutdown);

  // A place for a new connection, or nothing (logged now and then) when a cap is reached.
  std::optional<net::connection_limiter_t::slot_t> admit(const tcp::socket& sock);

  std::optional<net::connection_limiter_t> limiter_;
  logging::interval_gate_t refused_log_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io.get_executor()};
  asio::steady_timer accept_retry_{io};
  asio::steady_timer launch_timer_{io};
  std::mutex session_mutex_;
  std::set<std::shared_ptr<stream::session_t>> session_slots_;
  std::thread handler_thread_;
};

// The process-wide server.
extern rtsp_server_t server;

// Writes all of text; 0, or -1 after logging the error.
int send(tcp::socket& sock, std::string_view text);
void respond(tcp::socket& sock, launch_session_t& session, PRTSP_MESSAGE resp);
void respond(tcp::socket& sock, launch_session_t& session, POPTION_ITEM options, int statuscode,
             const char* status_msg, int seqn, std::string_view payload);
void cmd_not_found(tcp::socket& sock, launch_session_t& session, msg_t&& req);
std::optional<std::string> peer_address(tcp::socket& sock);
void print_msg(PRTSP_MESSAGE msg);

// The five commands of the table.
void cmd_option(rtsp_server_t* server, tcp::socket& sock, launch_session_t& session, msg_t&& req);
void cmd_describe(rtsp_server_t* server, tcp::socket& sock, launch_session_t& session, msg_t&& req);
void cmd_setup(rtsp_server_t* server, tcp::socket& sock, launch_session_t& session, msg_t&& req);
void cmd_announce(rtsp_server_t* server, tcp::socket& sock, launch_session_t& session, msg_t&& req);
void cmd_play(rtsp_server_t* server, tcp::socket& sock, launch_session_t& session, msg_t&& req);

} // namespace rtsp_stream
