// The control server: services the reliable-UDP transport, matches each new connection to
// the session waiting for it, dispatches messages, times sessions out and retires stopped
// ones. Only the control thread touches the transport.

#include <boost/asio/ip/address.hpp>

#include "app_lease/app_lease.h"
#include "coach/coach.h"
#include "config/config.h"
#include "enet/enet.h"
#include "core/globals.h"
#include "core/logging.h"
#include "stream/host_hooks.h"
#include "stream/rtsp.h"
#include "stream/stream_control_messages.h"
#include "guest/webrtc_invites.h"

namespace stream {

namespace {

using namespace std::literals;

// The termination notice: type 0x0109, payload length 4, error code 0x80030023 (big-endian).
constexpr std::uint8_t termination_notice[] = {0x09, 0x01, 0x04, 0x00, 0x80, 0x03, 0x00, 0x23};

bool invite_hosting_enabled() {
  return webrtc_invites::hosting().enabled();
}

void disconnect_now(ENetPeer* peer) {
  enet_peer_disconnect_now(peer, 0);
}

} // namespace

int control_interval(bool cursor_drawn_by_player, bool coach_active) {
  return cursor_drawn_by_player || coach_active ? 4 : 150;
}

bool streams_anchored(bool lease_present, int running_app, bool hosting_on) {
  return lease_present && (running_app > 0 || hosting_on);
}

session_t* control_server_t::get_session(ENetPeer* peer, std::uint32_t connect_data) {
  {
    std::lock_guard lg{peers_mutex};
    if (auto it = peer_sessions.find(peer); it != peer_sessions.end()) {
      return it->second;
    }
  }
  const auto [port, address] = peer_endpoint(peer);

  std::lock_guard lg{sessions_mutex};
  for (auto* session : sessions) {
    if (session->control.peer) {
      continue;
    }
    if (session->config.fw_feature_flags & fw_feature_session_ids) {
      if (session->control.connect_data != connect_data) {
        continue;
      }
      TF_LOG(debug) << "Initialized new control stream session by connect data match [v2]";
    } else {
      if (session->control.expected_peer_address != address) {
        continue;
      }
      TF_LOG(debug) << "Initialized new control stream session by IP address match [v1]";
    }

    rtsp_stream::launch_session_clear(session->launch_session_id);
    session->control.peer = peer;
    const auto local =
        platf::from_sockaddr(reinterpret_cast<const sockaddr*>(&peer->local_address.address));
    boost::system::error_code ec;
    session->local_address = asio::ip::make_address(local, ec);
    if (ec) {
      // Media then go out from whatever address the system picks.
      TF_LOG(error) << "boost::system::system_error in address parsing: " << ec.message()
                    << " (code: " << ec.value() << ")";
    }
    TF_LOG(debug) << "Control local address [" << local << "]";
    TF_LOG(debug) << "Control peer address [" << address << ":" << port << "]";
    std::lock_guard peers_lock{peers_mutex};
    peer_sessions.emplace(peer, session);
    return session;
  }
  return nullptr;
}

void control_server_t::call(std::uint16_t type, session_t* session, std::string_view payload,
                            bool reinjected) {
  if (type != 0x0001 && !reinjected && session->config.control_protocol_type == 13) {
    TF_LOG(error) << "Dropping unencrypted message on encrypted control stream: "
                  << util::hex(type).to_string_view();
    return;
  }
  auto it = handlers.find(type);
  if (it == handlers.end()) {
    TF_LOG(debug) << "type [Unknown] { " << util::hex(type).to_string_view() << " }\n---data---\n"
                  << util::hex_reversed(payload) << "\n---end data---";
    return;
  }
  try {
    it->second(session, payload);
  } catch (const std::exception& e) {
    TF_LOG(error) << "Control: message 0x" << util::hex(type).to_string_view() << " failed ("
                  << e.what() << "); stopping the session";
    stop_session(*session);
  }
}

void control_server_t::iterate(std::uint32_t timeout_ms) {
  ENetEvent event{};
  if (enet_host_service(host.get(), &event, timeout_ms) <= 0) {
    return;
  }
  auto* session = get_session(event.peer, event.data);
  if (!session) {
    TF_LOG(warning) << "Rejected connection from [" << peer_endpoint(event.peer).second
                    << "]: it's not properly set up";
    disconnect_now(event.peer);
    if (event.type == ENET_EVENT_TYPE_RECEIVE && event.packet) {
      enet_packet_destroy(event.packet);
    }
    return;
  }
  session->ping_deadline = std::chrono::steady_clock::now() + config::stream.ping_timeout;

  switch (event.type) {
  case ENET_EVENT_TYPE_CONNECT:
    TF_LOG(info) << "CLIENT CONNECTED";
    break;
  case ENET_EVENT_TYPE_DISCONNECT:
    TF_LOG(info) << "CLIENT DISCONNECTED";
    if (session->state.load(std::memory_order_acquire) == session_state_e::running) {
      stop_session(*session);
    }
    break;
  case ENET_EVENT_TYPE_RECEIVE:
    if (const auto message = parse_control_packet(event.packet->data, event.packet->data_length)) {
      call(message->type, session, message->payload, false);
    }
    enet_packet_destroy(event.packet);
    break;
  default:
    break;
  }
}

namespace {

// A disconnect that reaches a player before it has taken a reliable message drops that
// message with the peer's queues: the termination notice has to be acknowledged before the
// host goes. Peers that stay silent are given up on after the limit.
void await_acknowledgements(ENetHost* host, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto pending = [host] {
    for (std::size_t i = 0; i < host->peer_count; ++i) {
      auto& peer = host->peers[i];
      if (peer.state == ENET_PEER_STATE_CONNECTED && enet_peer_has_outgoing_commands(&peer)) {
        return true;
      }
    }
    return false;
  };
  while (pending() && std::chrono::steady_clock::now() < deadline) {
    ENetEvent event{};
    if (enet_host_service(host, &event, 5) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) {
      enet_packet_destroy(event.packet);
    }
  }
}

} // namespace

void controlBroadcastThread(control_server_t* server) {
  map_control_handlers(*server);
  platf::set_thread_name("stream::controlBroadcast");
  platf::adjust_thread_priority(platf::thread_priority_e::interactive);
  auto shutdown = mail::man->event<bool>(mail::shutdown);
  auto broadcast_shutdown = mail::man->event<bool>(mail::broadcast_shutdown);

  while (!shutdown->peek() && !broadcast_shutdown->peek()) {
    bool waiting = false;
    bool fast = false;
    bool coach = false;
    {
      std::lock_guard lg{server->sessions_mutex};
      const auto now = std::chrono::steady_clock::now();
      for (auto it = server->sessions.begin(); it != server->sessions.end();) {
        if (shutdown->peek() || broadcast_shutdown->peek()) {
          break;
        }
        auto* session = *it;
        if (now > session->ping_deadline.load()) {
          const auto who = session->control.peer ? peer_endpoint(session->control.peer).second
                                                 : session->control.expected_peer_address;
          TF_LOG(info) << who << ": Ping Timeout";
          stop_session(*session);
        }
        if (session->state.load(std::memory_order_acquire) == session_state_e::stopping) {
          // An engine-wide end (shutdown, the app's lease gone) stops every session too, and
          // may do so between the check above and here: those sessions end below with the
          // termination notice, not with a bare disconnect.
          if (shutdown->peek() || broadcast_shutdown->peek() || !app_lease::present()) {
            break;
          }
          it = server->sessions.erase(it);
          if (auto* peer = std::exchange(session->control.peer, nullptr)) {
            {
              std::lock_guard peers_lock{server->peers_mutex};
              server->peer_sessions.erase(peer);
            }
            disconnect_now(peer);
          }
          session->control_end.raise(true);
          continue;
        }
        if (!session->control.peer) {
          waiting = true;
        } else {
          drain_session_output(session, now);
          fast = fast || session->cursor_drawn_by_player;
          coach = coach || session->coach_joined;
        }
        ++it;
      }
    }

    if (!app_lease::present()) {
      TF_LOG(info) << "Kestrove app closed: ending every stream";
      break;
    }
    if (!streams_anchored(true, running_app(), invite_hosting_enabled()) && !waiting) {
      TF_LOG(info) << "Process terminated";
      break;
    }
    server->iterate(control_interval(fast, coach && coach::active()));
  }

  std::lock_guard lg{server->sessions_mutex};
  server->accepting = false;
  for (auto* session : server->sessions) {
    if (auto* peer = session->control.peer) {
      std::array<std::uint8_t, 40> buffer{};
      const auto encoded =
          encode_control(session,
                         std::string_view(reinterpret_cast<const char*>(termination_notice),
                                          sizeof(termination_notice)),
                         buffer);
      auto* packet = enet_packet_create(encoded.data(), encoded.size(), ENET_PACKET_FLAG_RELIABLE);
      if (!packet || enet_peer_send(peer, 0, packet) != 0) {
        if (packet) {
          enet_packet_destroy(packet);
        }
        const auto [port, address] = peer_endpoint(peer);
        TF_LOG(warning) << "Couldn't send termination code to [" << address << ":" << port << "]";
      }
    }
    session->shutdown_event->raise(true);
    session->control_end.raise(true);
  }
  enet_host_flush(server->host.get());
  await_acknowledgements(server->host.get(), 1s);
}

} // namespace stream
