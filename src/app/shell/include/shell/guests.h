#pragma once
// The guests of the shell state, read from the engine's guest list: every key present, the
// engine's "admitted" shown as "connected", and nothing the page would have to guard for.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace shell {

// The entries of the engine status's `guests` array, in the engine's order; empty when the
// status is not an object or has no such array.
nlohmann::json parse_guests(const nlohmann::json& engine_status);
// One guest entry; none for a non-object, a missing or non-text state, or a state other than
// "admitted" and "pending".
std::optional<nlohmann::json> parse_guest(const nlohmann::json& guest);

// How many guests receive media: admitted ones whose transport is a text other than
// "pending".
std::uint64_t streaming_count(const nlohmann::json& engine_status);

} // namespace shell
