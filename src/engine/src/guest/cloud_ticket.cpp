// The owner API and clip pull tickets, and the small tests of ticket and clip id texts.
#include "guest/cloud_ticket.h"

#include "guest/cloud_ticket_signed.h"

namespace cloud_ticket {

namespace {

using namespace detail;

// The kind's text, absent counting as empty (and any other type as no kind).
bool kind_is(const nlohmann::json& payload, std::string_view kind) {
  const auto found = payload.find("kind");
  if (found == payload.end()) {
    return kind.empty();
  }
  return found->is_string() && found->get_ref<const std::string&>() == kind;
}

// "part" as a whole number: itself from 0 to 4, -1 for any other whole number (refused only
// after the computer and time checks), nothing for any other value.
std::optional<int> clip_part(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto part = value.get<std::uint64_t>();
    return part <= 4 ? std::optional<int>{static_cast<int>(part)} : std::optional<int>{-1};
  }
  if (value.is_number_integer()) {
    const auto part = value.get<std::int64_t>();
    return part >= 0 && part <= 4 ? std::optional<int>{static_cast<int>(part)}
                                  : std::optional<int>{-1};
  }
  return std::nullopt;
}

result_t<owner_ticket_t> owner_ticket(std::string_view ticket, std::string_view cloud_key,
                                      std::string_view computer,
                                      std::chrono::system_clock::time_point now) {
  auto checked = signed_payload(ticket, owner_prefix, cloud_key);
  if (auto* error = std::get_if<std::string>(&checked)) {
    return std::move(*error);
  }
  const auto& payload = std::get<nlohmann::json>(checked);
  if (!version_one(payload)) {
    return refusal(unsupported_version);
  }
  if (!kind_is(payload, "owner_api")) {
    return refusal("not an owner API ticket");
  }
  const auto* ticket_computer = string_member(payload, "computer");
  const auto owner = payload.find("owner");
  if (!ticket_computer || owner == payload.end() || !owner->is_object()) {
    return refusal(malformed);
  }
  const auto* owner_id = string_member(*owner, "id");
  const auto name = owner->find("name");
  const bool name_ok = name == owner->end() || name->is_string();
  const auto window = window_of(payload);
  if (!owner_id || !name_ok || !window) {
    return refusal(malformed);
  }
  if (!is_this_computer(*ticket_computer, computer)) {
    return refusal(other_computer);
  }
  if (outside_validity(window->issued_at, window->expires_at, now)) {
    return refusal(expired);
  }
  if (owner_id->empty()) {
    return refusal(malformed);
  }
  return owner_ticket_t{*ticket_computer, *owner_id,
                        name == owner->end() ? std::string{} : name->get<std::string>(),
                        window->expires_at};
}

result_t<clip_ticket_t> clip_ticket(std::string_view ticket, std::string_view cloud_key,
                                    std::string_view computer,
                                    std::chrono::system_clock::time_point now) {
  auto checked = signed_payload(ticket, clip_prefix, cloud_key);
  if (auto* error = std::get_if<std::string>(&checked)) {
    return std::move(*error);
  }
  const auto& payload = std::get<nlohmann::json>(checked);
  if (!version_one(payload)) {
    return refusal(unsupported_version);
  }
  if (!kind_is(payload, "clip_pull")) {
    return refusal("not a clip pull ticket");
  }
  const auto* ticket_computer = string_member(payload, "computer");
  const auto* clip = string_member(payload, "clip");
  const auto part_value = payload.find("part");
  const auto part =
      part_value == payload.end() ? std::optional<int>{} : clip_part(*part_value);
  const auto window = window_of(payload);
  if (!ticket_computer || !clip || !part || !window) {
    return refusal(malformed);
  }
  if (!is_this_computer(*ticket_computer, computer)) {
    return refusal(other_computer);
  }
  if (outside_validity(window->issued_at, window->expires_at, now)) {
    return refusal(expired);
  }
  // A part outside 0 to 4 reads as -1 above: an integer, but no part of a clip.
  if (!valid_clip_id(*clip) || *part < 0) {
    return refusal(malformed);
  }
  return clip_ticket_t{*ticket_computer, *clip, *part, window->expires_at};
}

} // namespace

result_t<owner_ticket_t> verify_owner(std::string_view ticket, std::string_view cloud_key,
                                      std::string_view computer,
                                      std::chrono::system_clock::time_point now) {
  return guarded<owner_ticket_t>([&] { return owner_ticket(ticket, cloud_key, computer, now); });
}

result_t<clip_ticket_t> verify_clip(std::string_view ticket, std::string_view cloud_key,
                                    std::string_view computer,
                                    std::chrono::system_clock::time_point now) {
  return guarded<clip_ticket_t>([&] { return clip_ticket(ticket, cloud_key, computer, now); });
}

bool is_ticket(std::string_view text) {
  return text.starts_with(guest_prefix);
}

bool valid_clip_id(std::string_view id) {
  if (id.size() != 12) {
    return false;
  }
  for (const char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'))) {
      return false;
    }
  }
  return true;
}

} // namespace cloud_ticket
