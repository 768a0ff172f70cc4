// Invite tokens, their digests and the texts of invite links.
#include "guest/invite_links.h"

#include <algorithm>

#include <boost/asio/ip/address.hpp>
#include <openssl/crypto.h>

#include "core/crypto.h"
#include "guest/link_addresses.h"
#include "net/network.h"

namespace webrtc_invites {

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// A host name longer than DNS allows cannot be in a link.
constexpr std::size_t max_host_length = 253;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_hex_or_colon_dot(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// A port as written after a host: 1 to 5 decimal digits.
bool is_port_text(std::string_view text) {
  return !text.empty() && text.size() <= 5 && std::all_of(text.begin(), text.end(), is_digit);
}

bool is_ipv6_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), is_hex_or_colon_dot);
}

bool is_host_name(std::string_view host) {
  if (host.empty() || host.front() == '-' || host.front() == '.') {
    return false;
  }
  return std::all_of(host.begin(), host.end(), [](char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
  });
}

std::string_view trim_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

std::optional<boost::asio::ip::address> parse_address(std::string_view text) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string{text}, ec);
  if (ec) {
    return std::nullopt;
  }
  return address;
}

// An address a guest elsewhere could reach: not unspecified, loopback or multicast.
bool is_shareable(const boost::asio::ip::address& address) {
  return !address.is_unspecified() && !address.is_loopback() && !address.is_multicast();
}

} // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16 |
                            std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 |
                            std::uint8_t(bytes[i + 2]);
    out += alphabet[v >> 18 & 0x3F];
    out += alphabet[v >> 12 & 0x3F];
    out += alphabet[v >> 6 & 0x3F];
    out += alphabet[v & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 2) {
    const std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16 |
                            std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += alphabet[v >> 18 & 0x3F];
    out += alphabet[v >> 12 & 0x3F];
    out += alphabet[v >> 6 & 0x3F];
  } else if (rest == 1) {
    const std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    out += alphabet[v >> 18 & 0x3F];
    out += alphabet[v >> 12 & 0x3F];
  }
  return out;
}

std::optional<std::string> generate_token() {
  auto bytes = crypto::rand(token_bytes);
  if (!bytes || bytes->size() != token_bytes) {
    return std::nullopt;
  }
  return base64url_encode(*bytes);
}

token_digest_t hash_token(std::string_view token) {
  return crypto::hash(token);
}

bool token_matches(const token_digest_t& stored, std::string_view token) {
  const auto digest = hash_token(token);
  return CRYPTO_memcmp(stored.data(), digest.data(), digest.size()) == 0;
}

std::optional<std::string> normalize_url_host(std::string_view host) {
  const auto text = trim_blanks(host);
  if (text.empty() || text.size() > max_host_length) {
    return std::nullopt;
  }
  if (text.front() == '[') {
    const auto close = text.find(']', 1);
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    const auto inside = text.substr(1, close - 1);
    if (inside.find(':') == std::string_view::npos || !is_ipv6_text(inside)) {
      return std::nullopt;
    }
    const auto after = text.substr(close + 1);
    if (!after.empty() && (after.front() != ':' || !is_port_text(after.substr(1)))) {
      return std::nullopt;
    }
    return "[" + std::string{inside} + "]";
  }
  const auto colons = std::count(text.begin(), text.end(), ':');
  std::string_view name = text;
  if (colons >= 2) {
    if (!is_ipv6_text(text)) {
      return std::nullopt;
    }
    return "[" + std::string{text} + "]";
  }
  if (colons == 1) {
    const auto colon = text.find(':');
    if (colon == 0 || !is_port_text(text.substr(colon + 1))) {
      return std::nullopt;
    }
    name = text.substr(0, colon);
  }
  if (!is_host_name(name)) {
    return std::nullopt;
  }
  return std::string{name};
}

std::string invite_url(std::string_view url_host, std::uint16_t port, std::string_view token) {
  std::string url = "https://";
  url += url_host;
  if (port != 443) {
    url += ':';
    url += std::to_string(port);
  }
  url += "/view#t=";
  url += token;
  return url;
}

std::optional<std::string> share_url(std::string_view scope, std::string_view link_origin,
                                     std::string_view first_candidate,
                                     std::string_view second_candidate, std::uint16_t port,
                                     std::string_view token) {
  if (scope != "lan" && scope != "wan") {
    return std::nullopt;
  }
  if (scope == "wan" && !link_origin.empty()) {
    return link_client::invite_url(link_origin, token);
  }
  const auto scope_class = net::from_enum_string(scope);
  for (const auto candidate : {first_candidate, second_candidate}) {
    auto parsed = parse_address(candidate);
    if (!parsed) {
      continue;
    }
    const auto address = net::normalize_address(*parsed);
    if (!is_shareable(address) || net::from_address(address) > scope_class) {
      continue;
    }
    return invite_url(net::addr_to_url_escaped_string(address), port, token);
  }
  return std::nullopt;
}

std::string rate_limit_key(std::string_view address) {
  auto parsed = parse_address(address);
  if (!parsed) {
    return std::string{address};
  }
  const auto normalized = net::normalize_address(*parsed);
  if (normalized.is_v4()) {
    return normalized.to_v4().to_string();
  }
  auto bytes = normalized.to_v6().to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return boost::asio::ip::address_v6{bytes, 0}.to_string() + "/64";
}

} // namespace webrtc_invites
