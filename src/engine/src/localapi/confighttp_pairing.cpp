// The pairing routes: the GameStream clients waiting for their PIN, answering one with the
// PIN, name and permissions, and refusing one. The pairing itself is the host service's.
// Answering a PIN holds its reply until the client's last step, but no thread.
#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "gamestream/nvhttp.h"
#include "localapi/confighttp_admin.h"

namespace confighttp {

namespace {

constexpr std::string_view bad_pairing_id =
    "pairing_id must contain exactly 32 hexadecimal characters";

} // namespace

void getPendingPairings(https_response_t response, https_request_t request) {
  handle_route(response, request, {}, [&] {
    auto pairings = nlohmann::json::array();
    for (const auto& pending : nvhttp::get_pending_pairings()) {
      pairings.push_back(
          {{"address", pending.address}, {"id", pending.id}, {"name", pending.name}});
    }
    send_response(response, nlohmann::json{{"pairings", std::move(pairings)}});
  });
}

void savePin(https_response_t response, https_request_t request) {
  handle_route(response, request, {.json_body = true, .csrf = true, .error_label = "SavePin"}, [&] {
    const auto body = nlohmann::json::parse(request->body);
    const auto name = body.value("name", std::string{});
    const auto pairing_id = body.value("pairing_id", std::string{});
    const auto pin = body.value("pin", std::string{});
    if (!nvhttp::is_valid_pairing_id(pairing_id)) {
      bad_request(response, bad_pairing_id);
      return;
    }
    if (!nvhttp::is_valid_pairing_pin(pin)) {
      bad_request(response, "PIN must contain exactly 4 numeric digits");
      return;
    }
    if (!nvhttp::is_valid_pairing_name(name)) {
      bad_request(response, "Client name must contain between 1 and 128 bytes");
      return;
    }
    std::uint32_t bits = nvhttp::client_perm::legacy_default;
    if (body.contains("permissions")) {
      auto parsed = nvhttp::parse_client_permissions(body.at("permissions"));
      if (!parsed) {
        bad_request(response, "permissions must be an unsigned 32-bit integer");
        return;
      }
      bits = *parsed;
    }
    // The answer comes once the client has finished (or the wait ended); the worker that
    // runs every handler goes on meanwhile.
    nvhttp::pin_async(pairing_id, pin, name, bits, [response](bool paired) {
      send_response(response, nlohmann::json{{"status", paired}});
    });
  });
}

void cancelPairing(https_response_t response, https_request_t request) {
  const route_checks_t checks{.json_body = true, .csrf = true, .error_label = "CancelPairing"};
  handle_route(response, request, checks, [&] {
    const auto body = nlohmann::json::parse(request->body);
    const auto pairing_id = body.value("pairing_id", std::string{});
    if (!nvhttp::is_valid_pairing_id(pairing_id)) {
      bad_request(response, bad_pairing_id);
      return;
    }
    send_response(response, nlohmann::json{{"status", nvhttp::cancel_pairing(pairing_id)}});
  });
}

} // namespace confighttp
