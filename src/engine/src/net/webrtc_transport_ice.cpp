#include "net/webrtc_transport_ice.h"

#include <algorithm>
#include <charconv>

#include <boost/asio/ip/address_v6.hpp>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace webrtc_transport {
namespace {

bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view strip(std::string_view s) {
  while (!s.empty() && is_c_space(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && is_c_space(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.';
}

std::optional<std::uint16_t> parse_port(std::string_view s) {
  unsigned value = 0;
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size() || value < 1 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data,
                                static_cast<int>(size));
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

} // namespace

std::optional<ice_server_t> parse_ice_url(std::string_view text) {
  text = strip(text);
  if (text.size() < 5) {
    return std::nullopt;
  }
  ice_server_t server;
  std::string_view rest;
  struct scheme_t {
    std::string_view prefix;
    bool turn;
    bool secure;
  };
  static constexpr scheme_t schemes[] = {
      {"stuns:", false, true}, {"stun:", false, false}, {"turns:", true, true}, {"turn:", true, false}};
  bool matched = false;
  for (const auto& s : schemes) {
    if (text.starts_with(s.prefix)) {
      server.turn = s.turn;
      server.secure = s.secure;
      rest = text.substr(s.prefix.size());
      matched = true;
      break;
    }
  }
  if (!matched) {
    return std::nullopt;
  }
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    const std::string_view query = rest.substr(q);
    if (!server.turn) {
      return std::nullopt;
    }
    if (query == "?transport=tcp") {
      server.tcp = true;
    } else if (query != "?transport=udp") {
      return std::nullopt;
    }
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest.find_first_of(" /@") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view port_text;
  bool has_port = false;
  if (rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string host{rest.substr(1, close - 1)};
    boost::system::error_code ec;
    boost::asio::ip::make_address_v6(host, ec);
    if (ec) {
      return std::nullopt;
    }
    server.host = host;
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        return std::nullopt;
      }
      port_text = after.substr(1);
      has_port = true;
    }
  } else {
    const auto colon = rest.find(':');
    const std::string_view host = rest.substr(0, colon);
    if (colon != std::string_view::npos) {
      port_text = rest.substr(colon + 1);
      has_port = true;
      if (port_text.find(':') != std::string_view::npos) {
        return std::nullopt;
      }
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), host_char)) {
      return std::nullopt;
    }
    server.host = std::string{host};
  }
  if (has_port) {
    const auto port = parse_port(port_text);
    if (!port) {
      return std::nullopt;
    }
    server.port = *port;
  } else {
    server.port = server.secure ? 5349 : 3478;
  }
  return server;
}

std::string ice_server_t::url() const {
  std::string out = turn ? (secure ? "turns:" : "turn:") : (secure ? "stuns:" : "stun:");
  if (host.find(':') != std::string::npos) {
    out += '[' + host + ']';
  } else {
    out += host;
  }
  out += ':' + std::to_string(port);
  if (turn) {
    out += tcp ? "?transport=tcp" : "?transport=udp";
  }
  return out;
}

ice_config_t make_ice_config(std::string_view stun_servers, std::string_view turn_url,
                             std::string_view turn_username, std::string_view turn_credential,
                             std::string_view turn_secret) {
  ice_config_t config;
  while (true) {
    const auto comma = stun_servers.find(',');
    const std::string_view piece = strip(stun_servers.substr(0, comma));
    if (!piece.empty()) {
      auto server = parse_ice_url(piece);
      if (server && !server->turn) {
        config.stun_servers.push_back(std::move(*server));
      } else {
        config.warnings.push_back("webrtc_stun_servers: ignoring '" + std::string{piece} +
                                  "' (expected stun:host[:port])");
      }
    }
    if (comma == std::string_view::npos) {
      break;
    }
    stun_servers.remove_prefix(comma + 1);
  }

  const std::string_view turn = strip(turn_url);
  if (!turn.empty()) {
    auto server = parse_ice_url(turn);
    if (!server || !server->turn) {
      config.warnings.push_back("webrtc_turn_url: ignoring '" + std::string{turn} +
                                "' (expected turn:host[:port][?transport=udp|tcp])");
    } else if (turn_secret.empty() && (turn_username.empty() || turn_credential.empty())) {
      // Browsers must never get a relay they cannot log in to.
      config.warnings.push_back("webrtc_turn_url: ignored, set webrtc_turn_secret or both "
                                "webrtc_turn_username and webrtc_turn_credential");
    } else {
      config.turn_server = std::move(*server);
      config.turn_username = std::string{turn_username};
      config.turn_credential = std::string{turn_credential};
      config.turn_secret = std::string{turn_secret};
    }
  }
  return config;
}

std::pair<std::string, std::string>
turn_rest_credentials(std::string_view secret, std::string_view user,
                      std::chrono::system_clock::time_point expires) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(expires.time_since_epoch()).count();
  std::string name = std::to_string(seconds) + ':' + std::string{user};
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_size = 0;
  // An empty key is still a key: HMAC() wants a non-null pointer for it.
  static const unsigned char empty = 0;
  const void* key = secret.empty() ? static_cast<const void*>(&empty) : secret.data();
  if (!HMAC(EVP_sha1(), key, static_cast<int>(secret.size()),
            reinterpret_cast<const unsigned char*>(name.data()), name.size(), mac, &mac_size)) {
    mac_size = 0;
  }
  return {std::move(name), base64(mac, mac_size)};
}

std::pair<std::string, std::string> turn_credentials(const ice_config_t& config,
                                                     std::string_view user,
                                                     std::chrono::system_clock::time_point now) {
  if (!config.turn_secret.empty()) {
    return turn_rest_credentials(config.turn_secret, user, now + std::chrono::hours{12});
  }
  return {config.turn_username, config.turn_credential};
}

nlohmann::json browser_ice_servers(const ice_config_t& config, std::string_view user,
                                   std::chrono::system_clock::time_point now) {
  auto list = nlohmann::json::array();
  if (!config.stun_servers.empty()) {
    auto urls = nlohmann::json::array();
    for (const auto& server : config.stun_servers) {
      urls.push_back(server.url());
    }
    list.push_back({{"urls", std::move(urls)}});
  }
  if (config.turn_server) {
    auto [name, credential] = turn_credentials(config, user, now);
    list.push_back({{"urls", nlohmann::json::array({config.turn_server->url()})},
                    {"username", std::move(name)},
                    {"credential", std::move(credential)}});
  }
  return list;
}

} // namespace webrtc_transport
