#pragma once
// One tunnel attempt: TCP under a time limit, TLS for wss, the upgrade with the link
// subprotocol, then the handshake. Every step has a limit, so a stalled server fails the
// attempt instead of holding it.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <variant>

#include "link_proto/auth.h"
#include "link_proto/messages.h"
#include "tunnel/handshake.h"
#include "tunnel/tunnel_log.h"
#include "tunnel/tunnel_url.h"
#include "tunnel/websocket.h"

namespace link_client::tunnel {

// Name resolution and the TCP connect together.
inline constexpr std::chrono::seconds CONNECT_TIMEOUT{15};
inline constexpr std::chrono::seconds TLS_TIMEOUT{15};
inline constexpr std::chrono::seconds UPGRADE_TIMEOUT{15};

// A welcomed tunnel: the open WebSocket and the welcome's values.
struct tunnel_connection_t {
  std::shared_ptr<link_socket_t> socket;
  link_proto::welcome_t welcome;
};

struct connect_options_t {
  std::shared_ptr<tunnel_clock_t> clock = link_proto::mux::steady_mux_clock();
  log_fn_t log;
  std::stop_token stop;
};

// The hello is an enrolment when a code is given, else an authentication.
std::variant<tunnel_connection_t, tunnel_error_t>
connect_tunnel(const tunnel_url_t& url, const link_proto::auth::host_key_t& key,
               std::optional<std::string_view> code, const connect_options_t& options = {});

} // namespace link_client::tunnel
