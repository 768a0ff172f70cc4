#include "cloud/cloud.h"

#include "labels.h"
#include "logger.h"
#include "signing.h"

#include <nlohmann/json.hpp>

namespace cloud {

std::variant<std::string, CloudError> Cloud::prove(std::string_view method, std::string_view path,
                                                   const std::string& body_json,
                                                   std::string_view action) const {
  auto body = nlohmann::json::parse(body_json, nullptr, false);
  if (!body.is_object()) {
    // Callers build the body; anything but an object is a fault of theirs, never sent.
    return CloudError{"malformed", "That request couldn't be made.", "null"};
  }
  if (!m_device_key) {
    return offline("no device key");
  }
  return with_token([&](std::string token) -> std::variant<Reply, CloudError> {
    // Each attempt proves over a challenge of its own: a challenge is good for one request.
    auto challenge = fetch_challenge(
        *this, CloudError{"bad_challenge", "Kestrove Cloud sent an invalid challenge.", "null"});
    if (auto* error = std::get_if<CloudError>(&challenge)) {
      return std::move(*error);
    }
    const auto& fresh = std::get<challenge_t>(challenge);
    const auto message = signed_message(confirm_context(), action, fresh.bytes, m_audience);
    body["proof"] = {{"nonce", fresh.text}, {"signature", m_device_key->sign(message)}};
    return exchange({std::string{method}, std::string{path}, body.dump(), std::string{action}, true,
                     std::move(token)});
  });
}

} // namespace cloud
