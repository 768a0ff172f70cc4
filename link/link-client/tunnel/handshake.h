#pragma once
// The tunnel handshake after the upgrade: the server's challenge, this computer's hello signed
// with the host key, the server's verdict.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "link_proto/auth.h"
#include "link_proto/messages.h"
#include "tunnel/websocket.h"

namespace link_client::tunnel {

inline constexpr std::uint32_t PROTOCOL_VERSION = 1;
// The wait for each message from the server; pings and pongs start it again.
inline constexpr std::chrono::seconds HANDSHAKE_TIMEOUT{15};
// The whole handshake, so that a server that keeps pinging cannot hold an attempt forever:
// the two waits of a server that answers each at its limit.
inline constexpr std::chrono::seconds HANDSHAKE_LIMIT{30};

// Why one tunnel attempt failed: the text shown to the engine and, for a refusal or a version
// mismatch, the refusal's reason.
struct tunnel_error_t {
  std::string message;
  std::optional<link_proto::reject_reason_e> reason;
  bool stopped = false; // the caller asked the attempt to stop
};

// "tallowfen-link-client/<version> (macos)": the hello's client and the upgrade's User-Agent.
const std::string& client_text();

// The handshake on an upgraded socket. `authority` is the tunnel URL's, which the signature
// covers; a code makes the hello an enrolment.
std::variant<link_proto::welcome_t, tunnel_error_t>
run_handshake(link_socket_t& socket, std::string_view authority,
              const link_proto::auth::host_key_t& key, std::optional<std::string_view> code,
              tunnel_clock_t& clock, std::stop_token stop);

} // namespace link_client::tunnel
