#include "viewer_server/viewer_guards.h"

#include <boost/system/error_code.hpp>

#include "config/config.h"
#include "core/log_gate.h"
#include "core/logging.h"
#include "guest/link_addresses.h"
#include "guest/link_secret.h"
#include "guest/webtransport.h"
#include "net/network.h"
#include "net/webrtc_transport_peer.h"
#include "viewer_server/viewer_funnel.h"

namespace webrtc_viewer {
namespace {

namespace ip = boost::asio::ip;

bool is_header_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view header_trimmed(std::string_view text) {
  while (!text.empty() && is_header_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_header_space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

bool same_letters_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

std::optional<std::string_view> find_header_ci(const http_server::fields_t& headers,
                                               std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (same_letters_ci(key, name)) {
      return std::string_view{value};
    }
  }
  return std::nullopt;
}

bool is_loopback_peer(const ip::address& peer) {
  const auto address = net::normalize_address(peer);
  if (address.is_v4()) {
    return (address.to_v4().to_uint() >> 24) == 127;
  }
  return address == ip::make_address("::1");
}

// What the request's headers say about the local forwarders that may have sent it.
struct forwarding_t {
  bool client_ip = false;     // X-Tallowfen-Client-IP: the link client names its client
  bool proxy_headers = false; // X-Forwarded-Prefix, -Host or -Proto
  bool forwarded_for = false; // X-Forwarded-For: the funnel forwarder appends its client
  bool from_link = false;     // the running link client's secret: its own forwarded request
};

forwarding_t forwarding_of(const http_server::fields_t& headers) {
  const auto presented = find_header_ci(headers, link_client::link_secret_header);
  return {find_header_ci(headers, "X-Tallowfen-Client-IP").has_value(),
          find_header_ci(headers, "X-Forwarded-Prefix").has_value() ||
              find_header_ci(headers, "X-Forwarded-Host").has_value() ||
              find_header_ci(headers, "X-Forwarded-Proto").has_value(),
          find_header_ci(headers, "X-Forwarded-For").has_value(),
          presented && webtransport::secret_matches(*presented, link_client::secret())};
}

// Detection decides without the funnel: a kind, or nothing when the funnel address decides.
// Only the link client's own requests, which carry the secret it was started with, are taken
// as the link's: any local process could send the link's headers, name an address of its
// choosing and so pass the network filter and spread its guesses over many addresses.
std::optional<webrtc_transport::proxy_e> detect_without_funnel(const ip::address& peer,
                                                               const forwarding_t& f) {
  if (auto kind = webrtc_transport::proxy_from_string(config::webrtc.webrtc_trusted_proxy)) {
    return *kind;
  }
  if (f.from_link && (f.client_ip || f.proxy_headers) && is_loopback_peer(peer)) {
    return webrtc_transport::proxy_e::link;
  }
  if ((f.proxy_headers || f.forwarded_for) && is_loopback_peer(peer)) {
    return std::nullopt;
  }
  return webrtc_transport::proxy_e::none;
}

// The funnel question comes last, and the server's request hook has answered it off the I/O
// threads before the guard runs (funnel_decides), so this finds it cached.
webrtc_transport::proxy_e proxy_kind(const ip::address& peer,
                                     const http_server::fields_t& headers) {
  const auto f = forwarding_of(headers);
  if (auto kind = detect_without_funnel(peer, f)) {
    return *kind;
  }
  return funnel_endpoint() ? webrtc_transport::proxy_e::funnel : webrtc_transport::proxy_e::none;
}

} // namespace

std::string client_address(const ip::address& peer, const http_server::fields_t& headers) {
  const auto kind = proxy_kind(peer, headers);
  return webrtc_transport::client_address(
      peer, find_header_ci(headers, "X-Forwarded-For").value_or(""),
      find_header_ci(headers, "X-Tallowfen-Client-IP").value_or(""), kind);
}

bool funnel_decides(const http_server::request_t& request) {
  boost::system::error_code ec;
  const auto peer = ip::make_address(request.remote.address, ec);
  return !ec && !detect_without_funnel(peer, forwarding_of(request.headers));
}

std::string client_address(const http_server::request_t& request) {
  boost::system::error_code ec;
  const auto peer = ip::make_address(request.remote.address, ec);
  if (ec) {
    return {};
  }
  return client_address(peer, request.headers);
}

bool address_allowed(std::string_view address) {
  if (address.empty()) {
    if (const auto count = logging::peer_line_gate().tick("proxy without client", "")) {
      TF_LOG(warning) << "WebRTC viewer: denied request from trusted proxy with missing or "
                         "invalid client IP header"
                      << logging::times_since_last(*count);
    }
    return false;
  }
  const auto allowed = net::from_enum_string(config::webrtc.webrtc_allowed);
  if (allowed >= net::from_address(address)) {
    return true;
  }
  if (const auto count = logging::peer_line_gate().tick("network denied", address)) {
    TF_LOG(info) << "WebRTC viewer [" << address << "]: denied by webrtc_allowed"
                 << logging::times_since_last(*count);
  }
  return false;
}

bool origin_allowed(const http_server::response_ptr& response,
                    const http_server::request_t& request) {
  if (address_allowed(client_address(request))) {
    return true;
  }
  reply(response, 403, "Forbidden");
  return false;
}

http_server::fields_t security_headers(std::string_view content_type) {
  http_server::fields_t headers;
  if (!content_type.empty()) {
    headers.emplace_back("Content-Type", std::string{content_type});
  }
  const auto sidecar = webtransport::status();
  const auto link_origin = link_client::server_origin(config::webrtc.link_server_url);
  std::string policy = "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src "
                       "'self'; connect-src 'self'";
  policy += webtransport::csp_source(sidecar ? sidecar->port : 0);
  policy += "; img-src 'self' data:; media-src 'self' blob:; base-uri 'none'; form-action 'none'; "
            "frame-ancestors ";
  policy += link_origin ? "'self' " + *link_origin : std::string{"'self'"};
  headers.emplace_back("Content-Security-Policy", std::move(policy));
  headers.emplace_back("Referrer-Policy", "no-referrer");
  headers.emplace_back("X-Content-Type-Options", "nosniff");
  headers.emplace_back("Cache-Control", "no-store");
  headers.emplace_back("Cross-Origin-Opener-Policy", "same-origin");
  headers.emplace_back("Cross-Origin-Resource-Policy", "cross-origin");
  headers.emplace_back("Permissions-Policy",
                       "camera=(), microphone=(self), geolocation=(), usb=(), hid=(self), "
                       "gamepad=(self), fullscreen=(self)");
  return headers;
}

void reply(const http_server::response_ptr& response, unsigned status, std::string body,
           const http_server::fields_t& extra) {
  auto headers = security_headers("text/plain; charset=utf-8");
  headers.insert(headers.end(), extra.begin(), extra.end());
  response->write(status, std::move(body), std::move(headers));
}

std::optional<std::string> bearer_token(std::string_view value) {
  value = header_trimmed(value);
  if (value.size() <= 6 || !same_letters_ci(value.substr(0, 6), "Bearer") ||
      !is_header_space(value[6])) {
    return std::nullopt;
  }
  // The end was header_trimmed, so what follows the spaces is never empty.
  return std::string{header_trimmed(value.substr(6))};
}

} // namespace webrtc_viewer
