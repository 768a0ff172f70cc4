#include "net/webrtc_transport_funnel.h"

#include <string_view>

#include <nlohmann/json.hpp>

namespace webrtc_transport {
namespace {

// The public port of a serve address "host:port": every character after the last ':' a
// digit, the value within 16 bits.
std::optional<std::uint16_t> public_port(std::string_view key) {
  const auto colon = key.rfind(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  const auto digits = key.substr(colon + 1);
  if (digits.empty() || digits.size() > 5) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// A handler that forwards the whole site to this machine's port.
bool forwards_here(const std::string& path, const nlohmann::json& handler,
                   const std::string& suffix) {
  if (path != "/") {
    return false;
  }
  std::string proxy;
  if (handler.is_object()) {
    if (const auto it = handler.find("Proxy"); it != handler.end() && it->is_string()) {
      proxy = it->get<std::string>();
    }
  }
  if (proxy.find("localhost") == std::string::npos &&
      proxy.find("127.0.0.1") == std::string::npos) {
    return false;
  }
  const bool ends_with = proxy.size() >= suffix.size() &&
                         proxy.compare(proxy.size() - suffix.size(), suffix.size(), suffix) == 0;
  return ends_with || proxy.find(suffix + "/") != std::string::npos;
}

} // namespace

std::optional<funnel_endpoint_t> funnel_endpoint(const nlohmann::json& status, std::uint16_t port) {
  if (!status.is_object()) {
    return std::nullopt;
  }
  const auto allow = status.find("AllowFunnel");
  if (allow == status.end() || !allow->is_object()) {
    return std::nullopt;
  }
  const auto suffix = ":" + std::to_string(port);
  static const nlohmann::json no_web = nlohmann::json::object();
  const auto web_it = status.find("Web");
  const auto& web = web_it == status.end() ? no_web : *web_it;
  if (!web.is_object()) {
    return std::nullopt;
  }
  for (const auto& [key, allowed] : allow->items()) {
    if (!allowed.is_boolean() || !allowed.get<bool>()) {
      continue;
    }
    const auto public_at = public_port(key);
    if (!public_at) {
      continue;
    }
    const auto site = web.find(key);
    if (site == web.end() || !site->is_object()) {
      continue;
    }
    const auto handlers = site->find("Handlers");
    if (handlers == site->end() || !handlers->is_object()) {
      continue;
    }
    for (const auto& [path, handler] : handlers->items()) {
      if (forwards_here(path, handler, suffix)) {
        return funnel_endpoint_t{key.substr(0, key.rfind(':')), *public_at};
      }
    }
  }
  return std::nullopt;
}

} // namespace webrtc_transport
