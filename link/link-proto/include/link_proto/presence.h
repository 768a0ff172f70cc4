#pragma once
// Host presence: how guests reach this computer without the tunnel. The engine writes one
// presence message per line; the link client checks it and forwards it re-encoded. The desktop
// app takes the endpoint and WebTransport types for its cloud messages.

#include "link_proto/messages.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace link_proto {

inline constexpr std::size_t MAX_ENDPOINTS = 8;

enum class endpoint_kind_e { lan, tailscale, public_ };

// "lan", "tailscale", "public".
std::string_view endpoint_kind_name(endpoint_kind_e kind);

struct direct_endpoint_t {
  endpoint_kind_e kind = endpoint_kind_e::lan;
  std::string address; // IPv4, IPv6 (brackets allowed) or a DNS name; empty when absent
  std::uint16_t https_port = 0;
  std::uint16_t http_port = 0;
  bool operator==(const direct_endpoint_t&) const = default;
};

// The engine's WebTransport offer.
struct web_transport_info_t {
  std::uint16_t port = 0;
  std::vector<std::string> cert_sha256; // hex fingerprints of the certificates to accept
  std::uint64_t not_after = 0;          // Unix seconds
  bool operator==(const web_transport_info_t&) const = default;
};

// "port", "cert_sha256", "not_after", compact.
std::string write_web_transport_info(const web_transport_info_t& info);
read_result_t<web_transport_info_t> read_web_transport_info(std::string_view text);

// The presence message, tag "presence".
struct presence_t {
  std::vector<direct_endpoint_t> endpoints;
  std::string server_cert_sha256; // as received
  // The "webtransport" value written again compact, members in name order; nothing when the
  // member was absent or null. Not looked into.
  std::optional<std::string> webtransport;
  bool operator==(const presence_t&) const = default;
};
using host_meta_t = std::variant<presence_t>;

// One line from the engine: the re-encoded message (UTF-8 JSON, no line end), or the reason it
// was refused: the reader's error text or one of the checks' texts. Keeps no state.
read_result_t<std::vector<std::uint8_t>> presence_message(std::string_view line);

// White space at both ends removed, every ':' dropped, A-Z lowered: the 64 lower-case hex
// digits, or nothing when that is not what remains.
std::optional<std::string> normalize_fingerprint(std::string_view text);

} // namespace link_proto
