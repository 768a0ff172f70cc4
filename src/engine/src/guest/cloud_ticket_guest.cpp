// Guest tickets: the person the owner let in through the cloud, with the rights, squad and
// device the ticket names. The names a ticket carries are cleaned as display names, so the
// guest list can always be written as JSON.
#include "guest/cloud_ticket.h"

#include "guest/cloud_ticket_signed.h"
#include "guest/guest_names.h"

namespace cloud_ticket {

namespace {

using namespace detail;

bool is_cert_digest(std::string_view text) {
  if (text.size() != 64) {
    return false;
  }
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// At most 32 characters of a-z and 0-9.
bool is_squad_id(std::string_view text) {
  if (text.size() > 32) {
    return false;
  }
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return true;
}

// An optional member of the expected type: its value, the fallback when absent, nothing when
// present with another type.
template <class T>
std::optional<T> optional_member(const nlohmann::json& object, std::string_view key,
                                 T fallback) {
  const auto found = object.find(key);
  if (found == object.end()) {
    return fallback;
  }
  if constexpr (std::is_same_v<T, bool>) {
    if (!found->is_boolean()) {
      return std::nullopt;
    }
  } else {
    if (!found->is_string()) {
      return std::nullopt;
    }
  }
  return found->get<T>();
}

// Presentation members read leniently: a value of another type counts as absent.
std::string lenient_text(const nlohmann::json& object, std::string_view key) {
  const auto* value = string_member(object, key);
  return value ? *value : std::string{};
}

std::string clean_name(const nlohmann::json& object, std::string_view key) {
  const auto* value = string_member(object, key);
  if (!value) {
    return {};
  }
  return guest_session::sanitize_name(*value).value_or(std::string{});
}

result_t<ticket_t> guest_ticket(std::string_view ticket, std::string_view cloud_key,
                                std::string_view computer,
                                std::chrono::system_clock::time_point now) {
  auto checked = signed_payload(ticket, guest_prefix, cloud_key);
  if (auto* error = std::get_if<std::string>(&checked)) {
    return std::move(*error);
  }
  const auto& payload = std::get<nlohmann::json>(checked);
  if (!version_one(payload)) {
    return refusal(unsupported_version);
  }

  const auto* ticket_computer = string_member(payload, "computer");
  const auto guest = payload.find("guest");
  const bool guest_ok = guest != payload.end() && guest->is_object();
  const auto* guest_id = guest_ok ? string_member(*guest, "id") : nullptr;
  const auto* guest_name = guest_ok ? string_member(*guest, "name") : nullptr;
  const auto owner = optional_member(payload, "owner", false);
  const auto approval = optional_member(payload, "approval", std::string{"required"});
  const auto window = window_of(payload);
  const auto* jti = string_member(payload, "jti");
  const auto cert = optional_member(payload, "client_cert_sha256", std::string{});
  if (!ticket_computer || !guest_id || !guest_name || !owner || !approval || !window || !jti ||
      !cert) {
    return refusal(malformed);
  }
  if (!cert->empty() && !is_cert_digest(*cert)) {
    return refusal("malformed client_cert_sha256");
  }

  ticket_t out;
  out.computer = *ticket_computer;
  out.guest_id = *guest_id;
  out.guest_name = *guest_name;
  out.owner = *owner;
  out.skip_approval = *approval == "skip";
  out.issued_at = window->issued_at;
  out.expires_at = window->expires_at;
  out.jti = *jti;
  out.client_cert_sha256 = *cert;

  // Watch-only without pointing unless the ticket grants more.
  if (const auto permissions = payload.find("permissions"); permissions != payload.end()) {
    const auto read = guest_session::permissions_from_json(*permissions, out.permissions);
    if (!read) {
      return refusal("malformed permissions");
    }
    out.permissions = *read;
  }
  if (lenient_text(payload, "intent") == "watch") {
    out.permissions = {};
    out.watch_only = true;
  }
  if (auto squad = lenient_text(payload, "squad"); is_squad_id(squad)) {
    out.squad = std::move(squad);
  }
  out.squad_with = clean_name(payload, "squad_with");
  if (const auto clip_auto = payload.find("clip_auto");
      clip_auto != payload.end() && clip_auto->is_boolean()) {
    out.clip_auto = clip_auto->get<bool>();
  }
  // The owner on another device plays as the owner, whatever the rest of the ticket says.
  if (out.owner) {
    out.permissions = {true, true, true, false, true};
    out.watch_only = false;
    out.skip_approval = true;
  }
  if (const auto device = payload.find("device"); device != payload.end() && device->is_object()) {
    if (const auto* key = string_member(*device, "key"); key && !key->empty() && key->size() <= 256) {
      out.device_key = *key;
      out.device_name = clean_name(*device, "name");
    }
  }

  if (!is_this_computer(out.computer, computer)) {
    return refusal(other_computer);
  }
  if (outside_validity(out.issued_at, out.expires_at, now)) {
    return refusal(expired);
  }
  if (out.jti.empty() || out.guest_id.empty()) {
    return refusal(malformed);
  }
  return out;
}

} // namespace

result_t<ticket_t> verify(std::string_view ticket, std::string_view cloud_key,
                          std::string_view computer, std::chrono::system_clock::time_point now) {
  return guarded<ticket_t>([&] { return guest_ticket(ticket, cloud_key, computer, now); });
}

} // namespace cloud_ticket
