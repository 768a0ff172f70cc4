#include "session/browser_reasons.h"
#include "session/player_start.h"

#include "logging/logging.h"
#include "tls/tls.h"

#include <memory>

namespace session {
namespace {

// Both the connection and the whole request get 1.5 s.
constexpr std::chrono::milliseconds probe_limit{1500};

std::string address_with_port(const player::Endpoint& endpoint) {
  const bool ipv6 = endpoint.address.find(':') != std::string::npos;
  return (ipv6 ? "[" + endpoint.address + "]" : endpoint.address) + ":" +
         std::to_string(endpoint.http_port);
}

} // namespace

std::string serverinfo_url(const player::Endpoint& endpoint) {
  return "http://" + address_with_port(endpoint) + "/serverinfo";
}

StartFailure unreachable_failure() {
  return StartFailure{reason_unreachable,
                      "The host isn't reachable on your network, Tailscale or the internet."};
}

Reach find_reachable(const Session& session, const std::vector<player::Endpoint>& endpoints) {
  const logging::Logger log{"player"};
  tls::ClientOptions options;
  options.connect_timeout = probe_limit;
  options.request_timeout = probe_limit;
  // Plain HTTP only: no verifier is ever asked.
  const auto client = std::make_shared<tls::HttpClient>(nullptr, options);
  for (const auto& endpoint : endpoints) {
    if (endpoint.address.empty()) {
      continue;
    }
    tls::HttpRequest request;
    request.url = serverinfo_url(endpoint);
    request.max_body = max_reply_bytes;
    auto result = race_ended(session, [client, request] { return client->send(request); });
    if (!result) {
      return Reach{std::nullopt, true};
    }
    // The body is never read: a body over the limit still tells the status.
    const bool too_large = result->failure && result->failure->kind == tls::FailureKind::too_large;
    if (result->response || too_large) {
      const int status = result->response ? result->response->status : result->failure->status;
      if (status >= 200 && status <= 299) {
        return Reach{endpoint, false};
      }
      log.info("player: " + endpoint.kind + " serverinfo answered " + std::to_string(status));
      continue;
    }
    const auto& failure = *result->failure;
    const bool no_connection = !failure.after_connect &&
                               (failure.kind == tls::FailureKind::connect ||
                                failure.kind == tls::FailureKind::timeout);
    if (no_connection) {
      log.info("player: " + endpoint.kind + " " + endpoint.address + " not reachable");
    } else {
      log.info("player: " + endpoint.kind + " serverinfo failed: " + failure.describe());
    }
  }
  return Reach{};
}

} // namespace session
