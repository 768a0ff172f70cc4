#pragma once
// Where a browser viewer really is: its client address when the request may have come
// through a local forwarder (the funnel forwarder or the link client, both of which connect
// from loopback), and which media path its WebRTC connection took.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace webrtc_transport {

enum class proxy_e : std::uint8_t {
  none = 0,
  funnel = 1,
  link = 2,
};

enum class media_path_e : std::uint8_t {
  lan = 0,
  internet = 1,
  relay = 2,
  tcp = 3, // the WebSocket fallback; never produced by classify_path
};

// Exactly "none", "funnel" or "link"; "auto" is the viewer server's to resolve.
std::optional<proxy_e> proxy_from_string(std::string_view text);

// With a trusted funnel forwarder, a loopback peer stands for the last X-Forwarded-For
// entry (the one the forwarder appended). Empty when that entry is not a usable address.
std::string client_address(const boost::asio::ip::address& peer, std::string_view forwarded_for,
                           bool trusted);

// By proxy kind; the link client names its client in X-Tallowfen-Client-IP, which must hold
// exactly one address. Empty when a forwarder is claimed but names no usable client.
std::string client_address(const boost::asio::ip::address& peer, std::string_view forwarded_for,
                           std::string_view client_ip, proxy_e proxy);

std::string_view to_string(media_path_e path);

// From the selected candidate pair: relayed on either side, else the remote address's class.
media_path_e classify_path(bool local_relayed, bool remote_relayed,
                           std::string_view remote_address);

} // namespace webrtc_transport
