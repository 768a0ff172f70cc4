// Pings: before any media goes out, each session waits for its player's first datagram on
// the video and the audio socket, whose sender becomes where that medium is sent.

#include <algorithm>
#include <map>

#include "config/config.h"
#include "core/globals.h"
#include "core/log_gate.h"
#include "core/logging.h"
#include "stream/stream_session.h"

namespace stream {

namespace {

using namespace std::literals;

constexpr std::size_t ping_payload_size = 16;
constexpr std::size_t v2_ping_min_size = 20;

const char* socket_name(socket_e type) {
  return type == socket_e::video ? "VIDEO" : "AUDIO";
}

// Upper-case hexadecimal digit pairs, last byte first (for humans reading the debug log).
using route_map_t = std::map<route_key_t, ping_queue_t>;

// Anyone can send to the media ports before a session knows its player, so datagrams that
// cannot be pings and failed receives are counted and logged once in a while, never once
// each: a flood of them must not flood the log.
logging::interval_gate_t runt_gate{std::chrono::seconds{10}};
logging::interval_gate_t receive_error_gate{std::chrono::seconds{10}};

// One socket's receive loop, re-armed after every datagram.
struct receiver_t {
  socket_e type;
  udp::socket& sock;
  std::array<char, 2048> buf{};
  udp::endpoint sender;
  route_map_t* maps; // indexed by socket kind
  registration_queue_t registrations;

  void arm() {
    sock.async_receive_from(asio::buffer(buf), sender,
                            [this](const boost::system::error_code& ec, std::size_t n) {
                              handle(ec, n);
                              if (sock.is_open()) {
                                arm();
                              }
                            });
  }

  void handle(const boost::system::error_code& ec, std::size_t n) {
    TF_LOG(verbose) << "Recv: " << sender.address().to_string() << ":" << sender.port()
                    << " :: " << socket_name(type);
    while (auto reg = registrations->pop(0ms)) {
      auto& [kind, key, queue] = *reg;
      auto& map = maps[static_cast<int>(kind)];
      if (queue) {
        map.emplace(key, queue);
      } else {
        map.erase(key);
      }
    }
    if (ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
        ec == asio::error::operation_aborted) {
      return;
    }
    if (ec) {
      if (const auto count = receive_error_gate.tick()) {
        TF_LOG(error) << "Couldn't receive data from udp socket: " << ec.message() << " (" << *count
                      << " time(s) since the last report)";
      }
      return;
    }
    auto& map = maps[static_cast<int>(type)];
    route_map_t::iterator it;
    if (n == 4) {
      it = map.find(route_key_t{sender.address()});
    } else if (n < v2_ping_min_size) {
      if (const auto count = runt_gate.tick()) {
        TF_LOG(warning) << "Dropped " << *count
                        << " empty or short datagram(s) on the media ports; the last from "
                        << sender.address().to_string() << ":" << sender.port();
      }
      return;
    } else {
      it = map.find(route_key_t{std::string(buf.data(), ping_payload_size)});
    }
    if (it == map.end()) {
      return;
    }
    TF_LOG(debug) << "RAISE: " << sender.address().to_string() << ":" << sender.port()
                  << " :: " << socket_name(type);
    it->second->raise(sender, std::string(buf.data(), n));
  }
};

} // namespace

std::uint64_t runt_datagram_count() {
  return runt_gate.total();
}

void recvThread(broadcast_ctx_t& ctx) {
  auto broadcast_shutdown = mail::man->event<bool>(mail::broadcast_shutdown);
  route_map_t maps[2];
  receiver_t video{socket_e::video, ctx.video_socket, {}, {}, maps, ctx.registrations};
  receiver_t audio{socket_e::audio, ctx.audio_socket, {}, {}, maps, ctx.registrations};
  platf::set_thread_name("stream::recv");

  video.arm();
  audio.arm();
  while (!broadcast_shutdown->peek()) {
    ctx.io.run();
    if (ctx.io.stopped() && !broadcast_shutdown->peek()) {
      // Stopped without the shutdown (no work left): nothing more can arrive.
      break;
    }
  }
}

int recv_ping(session_t* session, broadcast_ref_t ref, socket_e type, std::string_view expected,
              udp::endpoint& peer) {
  auto queue = std::make_shared<safe::queue_t<ping_message_t>>(30);
  const bool v1_allowed = !(session->config.fw_feature_flags & fw_feature_session_ids);
  const auto address = peer.address();

  if (v1_allowed) {
    ref->registrations->raise(type, route_key_t{address}, queue);
  }
  ref->registrations->raise(type, route_key_t{std::string(expected)}, queue);

  const auto unregister = util::fail_guard([&] {
    queue->stop();
    if (v1_allowed) {
      ref->registrations->raise(type, route_key_t{address}, ping_queue_t{});
    }
    ref->registrations->raise(type, route_key_t{std::string(expected)}, ping_queue_t{});
  });

  const auto timeout = config::stream.ping_timeout;
  auto start = std::chrono::steady_clock::now();
  while (true) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed >= timeout) {
      break;
    }
    // A session ended while it waits must not keep its teardown waiting for the time-out.
    if (session->shutdown_event && session->shutdown_event->peek()) {
      TF_LOG(debug) << "Session ended while waiting for its first ping";
      return -1;
    }
    auto ping = queue->pop(std::min<std::chrono::steady_clock::duration>(timeout - elapsed, 50ms));
    if (!ping) {
      continue;
    }
    const auto& [sender, bytes] = *ping;
    const auto where = sender.address().to_string() + ":" + std::to_string(sender.port());
    if (bytes.find(expected) != std::string::npos) {
      TF_LOG(debug) << "Received ping [v2] from " << where << " [" << util::hex_reversed(bytes)
                    << "]";
    } else if (v1_allowed && bytes == "PING") {
      TF_LOG(debug) << "Received ping [v1] from " << where << " [" << util::hex_reversed(bytes)
                    << "]";
    } else {
      TF_LOG(debug) << "Received non-ping from " << where << " [" << util::hex_reversed(bytes)
                    << "]";
      start = std::chrono::steady_clock::now();
      continue;
    }
    peer = sender;
    return 0;
  }
  TF_LOG(error) << "Initial Ping Timeout";
  return -1;
}

} // namespace stream
