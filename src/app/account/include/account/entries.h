#pragma once
// The account page's entries for one device and one session, made from the cloud's objects
// whatever their members hold: texts, flags and counts of the wrong kind take their defaults.

#include <nlohmann/json.hpp>

namespace account {

// "key", "name", "kind" ("web" or "app"), "added_at", "last_seen_at", "current", "sessions",
// "cooling_off_until", "control_after", "confirmed_by".
nlohmann::json device_entry(const nlohmann::json& device);
// "id", "device_key", "device_name", "kind", "created_at", "last_used_at", "expires_at",
// "current".
nlohmann::json session_entry(const nlohmann::json& session);

// The member `name` of `object` when it is a non-negative integer, else none.
std::optional<std::uint64_t> count_of(const nlohmann::json& object, const char* name);

} // namespace account
