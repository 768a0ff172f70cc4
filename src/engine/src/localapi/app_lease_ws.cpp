// The lease WebSocket: who may open it, and one session per admitted desktop app that
// turns the app's frames into heartbeats and closes with a code that says why it ended.
#include <deque>
#include <list>
#include <mutex>

#include "app_lease/app_lease.h"
#include "app_lease/app_token.h"
#include "net/http_server.h"
#include "core/log_gate.h"
#include "core/logging.h"
#include "net/network.h"
#include "net/webrtc_transport.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/status.hpp>

namespace app_lease {

namespace {

namespace ws = webrtc_transport;

constexpr std::string_view subprotocol = "tallowfen-app-lease";
constexpr std::size_t read_size = 512;
constexpr std::size_t max_payload = 1024;
constexpr auto tick = std::chrono::milliseconds{100};
constexpr int ticks_per_ping = 10;

std::string hello() {
  return R"({"heartbeat_ms":1000,"timeout_ms":3000,"type":"lease"})";
}

class session_t : public std::enable_shared_from_this<session_t> {
public:
  session_t(std::unique_ptr<http_server::upgraded_t> socket, std::uint64_t lease_id)
      : socket_{std::move(socket)}, lease_id_{lease_id} {}

  static std::mutex& sessions_mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::list<std::weak_ptr<session_t>>& sessions() {
    static std::list<std::weak_ptr<session_t>> list;
    return list;
  }

  void post(std::function<void()> f) { socket_->post(std::move(f)); }

  void start(std::string handshake) {
    write_queue_.push_back(std::make_shared<const std::string>(std::move(handshake)));
    write_next();
    read_next();
    arm_timer();
  }

  void send(ws::opcode_e opcode, std::string_view payload) {
    if (closed_) {
      return;
    }
    write_queue_.push_back(std::make_shared<const std::string>(ws::encode_frame(opcode, payload)));
    write_next();
  }

  void close(std::uint16_t code, std::string_view reason) {
    if (closed_ || close_sent_) {
      return;
    }
    send(ws::opcode_e::close, ws::close_payload(code, reason));
    close_sent_ = true;
    socket_->cancel_wait();
  }

  void shutdown() {
    if (closed_) {
      return;
    }
    closed_ = true;
    socket_->shutdown();
  }

  static void close_all() {
    std::lock_guard lg{sessions_mutex()};
    for (auto& weak : sessions()) {
      if (auto session = weak.lock()) {
        session->post([session] { session->close(1001, "the engine is stopping"); });
      }
    }
  }

private:
  void write_next() {
    if (writing_ || write_queue_.empty() || closed_) {
      return;
    }
    writing_ = true;
    socket_->write(write_queue_.front(), [self = shared_from_this()](bool ok) {
      self->writing_ = false;
      self->write_queue_.pop_front();
      if (!ok) {
        lease().end(self->lease_id_, end_reason_e::disconnected);
        self->shutdown();
        return;
      }
      if (self->close_sent_ && self->write_queue_.empty()) {
        self->shutdown();
        return;
      }
      self->write_next();
    });
  }

  void read_next() {
    if (closed_) {
      return;
    }
    socket_->read_some(read_size, [self = shared_from_this()](bool ok, std::string bytes) {
      self->on_read(ok, std::move(bytes));
    });
  }

  void on_read(bool ok, std::string bytes) {
    if (!ok) {
      lease().end(lease_id_, end_reason_e::disconnected);
      shutdown();
      return;
    }
    inbound_ += bytes;
    while (true) {
      ws::frame_t frame;
      std::size_t used = 0;
      const int result = ws::parse_client_frame(inbound_, max_payload, frame, used);
      if (result == ws::parse_incomplete) {
        read_next();
        return;
      }
      if (result == ws::parse_error) {
        lease().end(lease_id_, end_reason_e::disconnected);
        close(1002, "protocol error");
        return;
      }
      inbound_.erase(0, used);
      if (frame.opcode == static_cast<std::uint8_t>(ws::opcode_e::close)) {
        lease().end(lease_id_, end_reason_e::released);
        close(1000, "released");
        return;
      }
      if (!lease().heartbeat(lease_id_, clock::now())) {
        close(4408, "no heartbeat");
        return;
      }
      if (frame.opcode == static_cast<std::uint8_t>(ws::opcode_e::ping)) {
        send(ws::opcode_e::pong, frame.payload);
      }
    }
  }

  void arm_timer() {
    socket_->wait(tick, [self = shared_from_this()](bool fired) { self->on_tick(fired); });
  }

  void on_tick(bool fired) {
    if (!fired || closed_ || close_sent_) {
      return;
    }
    lease().expire(clock::now());
    if (!lease().holds(lease_id_)) {
      close(4408, "lease ended");
      return;
    }
    if (ticks_++ >= ticks_per_ping - 1) {
      ticks_ = 0;
      send(ws::opcode_e::ping, {});
    }
    arm_timer();
  }

  std::unique_ptr<http_server::upgraded_t> socket_;
  std::uint64_t lease_id_;
  std::string inbound_;
  std::deque<std::shared_ptr<const std::string>> write_queue_;
  bool writing_ = false;
  bool close_sent_ = false;
  bool closed_ = false;
  int ticks_ = 0;
};

void refuse(std::unique_ptr<http_server::upgraded_t> socket, int status, std::string_view body) {
  const auto reason =
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  http_server::write_and_shut_down(
      std::move(socket), "HTTP/1.1 " + std::to_string(status) + " " + std::string{reason} +
                             "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                             std::to_string(body.size()) +
                             "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" +
                             std::string{body});
}

} // namespace

void close_all_sessions() {
  session_t::close_all();
}

void accept(std::unique_ptr<http_server::upgraded_t>& conn,
            const std::shared_ptr<http_server::request_t>& request) {
  if (!conn->remote()) {
    return;
  }
  std::string remote = conn->remote()->address;
  try {
    remote = net::addr_to_normalized_string(boost::asio::ip::make_address(remote));
  } catch (const std::exception&) {
    // Keeps the text as the server gave it; it is not loopback then.
  }
  const std::string key = request->header_text("Sec-WebSocket-Key");
  const int status = check_upgrade(request->method, request->path, request->header_text("Upgrade"),
                                   request->header_text("Sec-WebSocket-Version"), key,
                                   request->header_text("Sec-WebSocket-Protocol"),
                                   request->header("Origin").has_value(), remote,
                                   request->header_text("X-Tallowfen-App-Token"));
  if (status != 0) {
    if (status == 401 || status == 403) {
      if (const auto count = logging::peer_line_gate().tick("lease refused", remote)) {
        TF_LOG(warning) << "App lease: [" << remote << "] refused (" << status << ")"
                        << logging::times_since_last(*count);
      }
    }
    refuse(std::move(conn), status,
           status == 404   ? "Not Found"
           : status == 400 ? "Bad Request"
                           : "Forbidden");
    return;
  }
  const auto id = lease().acquire(clock::now());
  if (!id) {
    if (const auto count = logging::peer_line_gate().tick("lease taken", remote)) {
      TF_LOG(warning) << "App lease: [" << remote
                      << "] refused, another Kestrove app holds the lease"
                      << logging::times_since_last(*count);
    }
    refuse(std::move(conn), 409, "Another Kestrove app is already open on this PC.");
    return;
  }
  TF_LOG(info) << "App lease: the Kestrove app is present (lease " << *id << ")";
  std::string handshake = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                          ws::websocket_accept_key(key) +
                          "\r\nSec-WebSocket-Protocol: " + std::string{subprotocol} + "\r\n\r\n";
  handshake += ws::encode_frame(ws::opcode_e::text, hello());
  auto session = std::make_shared<session_t>(std::move(conn), *id);
  {
    std::lock_guard lg{session_t::sessions_mutex()};
    auto& list = session_t::sessions();
    list.remove_if([](const auto& weak) { return weak.expired(); });
    list.push_back(session);
  }
  session->post([session, handshake = std::move(handshake)]() mutable {
    session->start(std::move(handshake));
  });
}

} // namespace app_lease
