#pragma once
// STUN and TURN servers for WebRTC peers and the browsers that view the stream: validated
// settings, server URLs written back as text, TURN credentials (static, or time-limited from
// a shared secret) and the ICE server list a browser page gets.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace webrtc_transport {

struct ice_server_t {
  bool turn = false;   // false: STUN
  bool secure = false; // "stuns:" or "turns:" (TLS)
  std::string host;    // an IPv6 address without brackets
  std::uint16_t port = 0;
  bool tcp = false; // TURN over TCP

  // The normal form: scheme, host (bracketed when it holds ':'), port, and for TURN always
  // the transport.
  std::string url() const;
  bool operator==(const ice_server_t&) const = default;
};

struct ice_config_t {
  std::vector<ice_server_t> stun_servers;
  std::optional<ice_server_t> turn_server;
  std::string turn_username;
  std::string turn_credential;
  std::string turn_secret;
  std::vector<std::string> warnings; // in the order the problems were found
};

// stun:, stuns:, turn: or turns: with a host name or bracketed IPv6 address, an optional
// port and, for TURN only, ?transport=udp|tcp.
std::optional<ice_server_t> parse_ice_url(std::string_view text);

// Never fails: rejected entries are left out and described in warnings.
ice_config_t make_ice_config(std::string_view stun_servers, std::string_view turn_url,
                             std::string_view turn_username, std::string_view turn_credential,
                             std::string_view turn_secret);

// The TURN REST scheme: user "<expiry unix seconds>:<user>", credential
// base64(HMAC-SHA1(secret, user name)).
std::pair<std::string, std::string>
turn_rest_credentials(std::string_view secret, std::string_view user,
                      std::chrono::system_clock::time_point expires);

// Time-limited credentials valid for 12 hours when a secret is set, else the static pair.
std::pair<std::string, std::string> turn_credentials(const ice_config_t& config,
                                                     std::string_view user,
                                                     std::chrono::system_clock::time_point now);

// [{"urls": [stun...]}, {"urls": [turn], "username": ..., "credential": ...}], each entry
// only when configured.
nlohmann::json browser_ice_servers(const ice_config_t& config, std::string_view user,
                                   std::chrono::system_clock::time_point now);

} // namespace webrtc_transport
