#include "session/browser_reasons.h"
#include "session/player_start.h"

#include "core/app_state.h"
#include "engine/engine.h"
#include "logging/logging.h"
#include "tls/tls.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace session {
namespace {

using json = nlohmann::json;

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(first, last - first + 1));
}

std::optional<std::string> reply_text(const std::optional<json>& object, const char* key) {
  if (!object || !object->is_object()) {
    return std::nullopt;
  }
  const auto found = object->find(key);
  if (found == object->end() || !found->is_string()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

std::uint8_t refusal_kind(int status, const std::optional<std::string>& code, bool was_json,
                          bool via_link) {
  switch (status) {
  case 403:
    if (code == "player_refused") {
      return reason_removed;
    }
    // A share link's host whose engine has no pairing route answers with its own page.
    return via_link && !was_json ? reason_host_too_old : reason_refused;
  case 404:
  case 413:
    return reason_host_too_old;
  case 409:
    return code == "already_paired" ? reason_paired : reason_refused;
  default:
    return reason_refused;
  }
}

} // namespace

std::variant<player::Pairing, StartFailure> judge_pairing(const std::optional<HostReply>& reply,
                                                          bool via_link) {
  if (!reply) {
    return StartFailure{reason_refused, "The host's computer didn't answer."};
  }
  const auto parsed = reply->json();
  const auto object = reply->object();
  const bool refused_in_body =
      object && object->contains("status") && (*object)["status"].is_boolean() &&
      !(*object)["status"].get<bool>();
  if (reply->success() && object && !refused_in_body) {
    auto pairing = player::read_pairing(reply->body);
    if (auto* read = std::get_if<player::Pairing>(&pairing)) {
      return std::move(*read);
    }
    logging::Logger{"player"}.info("player: unexpected pairing reply: " +
                                   std::get<std::string>(pairing));
    return StartFailure{refusal_kind(reply->status, std::nullopt, true, via_link),
                        "The host sent an unexpected pairing reply."};
  }
  std::string message;
  if (auto error = reply_text(object, "error")) {
    message = *error;
  } else {
    const std::string text = trimmed(reply->body);
    if (parsed || text.empty() || reply->body.size() > 199) {
      message = "The host couldn't pair Kestrove Player (HTTP " + std::to_string(reply->status) + ").";
    } else {
      message = text;
    }
  }
  const auto code = reply_text(object, "code");
  logging::Logger{"player"}.info("player: pairing refused (HTTP " + std::to_string(reply->status) +
                                 ", json " + (parsed ? "true" : "false") + ", code " +
                                 code.value_or("none") + "): " + message);
  return StartFailure{refusal_kind(reply->status, code, parsed.has_value(), via_link),
                      std::move(message)};
}

std::variant<player::Pairing, StartFailure> pair_player(const tls::HttpClient& client,
                                                        const GuestSlot& slot,
                                                        std::string_view client_cert,
                                                        std::string_view computer_name,
                                                        bool via_link) {
  json body = {{"client_cert", std::string(client_cert)}, {"name", std::string(computer_name)}};
  if (!slot.guest_id.empty()) {
    body["guest_id"] = slot.guest_id;
  }
  tls::HttpRequest request;
  request.method = "POST";
  request.url = slot.viewer_base + "guest/player-pair";
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = body.dump();
  return judge_pairing(send_to_host(client, bearer(std::move(request), slot.session_token)),
                       via_link);
}

std::optional<StartFailure> identity_mismatch(const HostDescription& host,
                                              const player::Pairing& pairing) {
  if (!host.sha256) {
    return std::nullopt;
  }
  const auto expected = tls::parse_fingerprint(*host.sha256);
  if (!expected) {
    return std::nullopt;
  }
  if (tls::pem_fingerprint(pairing.server_cert) == expected) {
    return std::nullopt;
  }
  return StartFailure{reason_mismatch, "The host's identity didn't match what Kestrove Cloud knows."};
}

std::optional<tls::Fingerprint> own_engine_pin(const core::AppState& state) {
  const auto link = state.engine();
  if (!link || !link->client() || !link->client()->config()) {
    return std::nullopt;
  }
  const auto* pinned =
      dynamic_cast<const tls::PinnedVerifier*>(link->client()->config()->verifier.get());
  if (pinned == nullptr) {
    return std::nullopt;
  }
  return pinned->pin();
}

bool host_is_this_computer(const std::optional<tls::Fingerprint>& own_pin,
                           const player::Pairing& pairing, EntryKind entry) {
  if (!own_pin || tls::pem_fingerprint(pairing.server_cert) != own_pin) {
    return false;
  }
  logging::Logger{"session"}.info("session " + std::string(entry_word(entry)) +
                                  ": the host is this computer; not connecting");
  return true;
}

std::vector<player::Endpoint> endpoints_to_probe(const player::Pairing& pairing,
                                                 const HostDescription& host) {
  return pairing.endpoints.empty() ? host.endpoints : pairing.endpoints;
}

} // namespace session
