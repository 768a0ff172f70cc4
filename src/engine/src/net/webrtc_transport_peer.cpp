#include "net/webrtc_transport_peer.h"

#include <boost/system/error_code.hpp>

#include "net/network.h"

namespace webrtc_transport {
namespace {

namespace ip = boost::asio::ip;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

std::optional<ip::address> parsed(std::string_view text) {
  boost::system::error_code ec;
  auto address = ip::make_address(text, ec);
  if (ec) {
    return std::nullopt;
  }
  return net::normalize_address(address);
}

// The text of an address a forwarder named for its client; empty when it is not one.
std::string named_client(std::string_view text) {
  const auto address = parsed(trimmed(text));
  if (!address || address->is_unspecified()) {
    return {};
  }
  return address->to_string();
}

} // namespace

std::optional<proxy_e> proxy_from_string(std::string_view text) {
  if (text == "none") {
    return proxy_e::none;
  }
  if (text == "funnel") {
    return proxy_e::funnel;
  }
  if (text == "link") {
    return proxy_e::link;
  }
  return std::nullopt;
}

std::string client_address(const ip::address& peer, std::string_view forwarded_for, bool trusted) {
  const auto normalized = net::normalize_address(peer);
  if (!trusted || !normalized.is_loopback()) {
    return normalized.to_string();
  }
  // Entries before the last one are whatever the client sent; only the forwarder's own
  // entry can be believed.
  const auto comma = forwarded_for.rfind(',');
  return named_client(comma == std::string_view::npos ? forwarded_for
                                                      : forwarded_for.substr(comma + 1));
}

std::string client_address(const ip::address& peer, std::string_view forwarded_for,
                           std::string_view client_ip, proxy_e proxy) {
  switch (proxy) {
  case proxy_e::funnel:
    return client_address(peer, forwarded_for, true);
  case proxy_e::link: {
    const auto normalized = net::normalize_address(peer);
    if (!normalized.is_loopback()) {
      return normalized.to_string();
    }
    if (client_ip.find(',') != std::string_view::npos) {
      return {};
    }
    return named_client(client_ip);
  }
  case proxy_e::none:
    break;
  }
  return net::normalize_address(peer).to_string();
}

std::string_view to_string(media_path_e path) {
  switch (path) {
  case media_path_e::lan:
    return "lan";
  case media_path_e::internet:
    return "internet";
  case media_path_e::relay:
    return "relay";
  case media_path_e::tcp:
    return "tcp";
  }
  return {};
}

media_path_e classify_path(bool local_relayed, bool remote_relayed,
                           std::string_view remote_address) {
  if (local_relayed || remote_relayed) {
    return media_path_e::relay;
  }
  const auto address = parsed(remote_address);
  if (!address) {
    return media_path_e::internet;
  }
  if (address->is_v6() && address->to_v6().is_link_local()) {
    return media_path_e::lan;
  }
  return net::from_address(*address) == net::wan ? media_path_e::internet : media_path_e::lan;
}

} // namespace webrtc_transport
