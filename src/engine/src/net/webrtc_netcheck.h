#pragma once
// The network check: STUN Binding requests (RFC 5389) to every configured STUN server over
// IPv4 and IPv6, from the viewers' UDP port range, and a verdict on whether guests are likely
// to reach this host directly or may need a TURN relay.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>
#include <nlohmann/json_fwd.hpp>

#include "net/webrtc_transport_ice.h"

namespace webrtc_netcheck {

using transaction_id_t = std::array<std::uint8_t, 12>;
using endpoint_t = boost::asio::ip::udp::endpoint;

inline constexpr std::uint32_t magic_cookie = 0x2112A442;

struct probe_t {
  std::string server; // ice_server_t::url()
  bool ipv6 = false;
  std::optional<endpoint_t> mapped; // the public address and port the server saw
  std::optional<std::int32_t> rtt_ms;
  std::string error; // empty when answered
};

enum class mapping_e : int {
  unknown = 0,
  endpoint_independent = 1,
  endpoint_dependent = 2,
};

struct report_t {
  std::vector<std::string> public_ipv4;
  std::vector<std::string> public_ipv6;
  mapping_e mapping = mapping_e::unknown;
  bool direct_likely = false;
  std::string message;
};

// A Binding request without attributes.
std::array<std::uint8_t, 20> binding_request(const transaction_id_t& id);

// The mapped endpoint of a Binding success for this transaction: XOR-MAPPED-ADDRESS first,
// else the first MAPPED-ADDRESS that decodes. Nothing for any other datagram.
std::optional<endpoint_t> parse_binding_response(std::span<const std::uint8_t> datagram,
                                                 const transaction_id_t& id);

// A fresh transaction id from the operating system's random source, so an observer cannot
// predict it and forge answers; nothing when that source fails.
std::optional<transaction_id_t> new_transaction_id();

// Probes every STUN server of the configuration, IPv4 then IPv6; blocks for about the
// time-out. now reads the clock the time-out is counted on.
std::vector<probe_t> run(const webrtc_transport::ice_config_t& config, std::uint16_t port_min,
                         std::uint16_t port_max, std::chrono::milliseconds timeout,
                         const std::function<std::chrono::steady_clock::time_point()>& now =
                             std::chrono::steady_clock::now);

report_t evaluate(const std::vector<probe_t>& probes);

nlohmann::json to_json(const std::vector<probe_t>& probes, const report_t& report);

} // namespace webrtc_netcheck
