#include "viewer_server/viewer_guest_helpers.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "config/config.h"
#include "core/json_depth.h"
#include "guest_links/link_supervisor.h"
#include "app_lease/app_lease.h"
#include "viewer_server/viewer_guards.h"

namespace webrtc_viewer {
namespace {

std::string_view without_spaces(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

bool is_json_type(std::string_view value) {
  const auto type = without_spaces(value.substr(0, value.find(';')));
  constexpr std::string_view expected = "application/json";
  return std::ranges::equal(type, expected, [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

} // namespace

std::optional<nlohmann::json> json_body(const http_server::response_ptr& response,
                                        const http_server::request_t& request, std::size_t limit) {
  const auto type = request.header("Content-Type");
  if (!type || !is_json_type(*type)) {
    reply(response, 415, "Expected application/json.");
    return std::nullopt;
  }
  if (request.body.size() > limit) {
    reply(response, 413, "Request too large.");
    return std::nullopt;
  }
  // Nesting beyond any body of ours would only cost stack in the parser.
  auto document = util::json_depth_within(request.body)
                      ? nlohmann::json::parse(request.body, nullptr, false, false)
                      : nlohmann::json(nlohmann::json::value_t::discarded);
  if (!document.is_object()) {
    reply(response, 400, "Invalid JSON.");
    return std::nullopt;
  }
  return document;
}

void reply_json(const http_server::response_ptr& response, unsigned status,
                const nlohmann::json& document) {
  // nlohmann::json keeps object members sorted; replace keeps an odd name from throwing.
  response->write(status, document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  security_headers("application/json"));
}

cloud_ticket::result_t<cloud_ticket::ticket_t> check_ticket(std::string_view token) {
  const auto status = link_client::status();
  return cloud_ticket::verify(token, status.cloud_key, status.host,
                              std::chrono::system_clock::now());
}

guest_session::ticket_binding_t ticket_binding(const cloud_ticket::ticket_t& ticket) {
  guest_session::ticket_binding_t binding;
  binding.client_cert_sha256 = ticket.client_cert_sha256;
  binding.owner = ticket.owner;
  binding.watch_only = ticket.watch_only;
  binding.squad = ticket.squad;
  binding.squad_with = ticket.squad_with;
  binding.clip_auto = ticket.clip_auto;
  binding.device_key = ticket.device_key;
  binding.device_name = ticket.device_name;
  return binding;
}

std::string host_name() {
  return config::nvhttp.brindlow_name;
}

std::string not_hosting_text() {
  return app_lease::present() ? "The host isn't hosting right now."
                              : "Kestrove isn't open on the host PC. Open Kestrove there to share.";
}

} // namespace webrtc_viewer
