#pragma once
// The rewind status the desktop app reads and the settings it changes, and the locked
// memory clips hold.

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "rewind_service/rewind_service_state.h"

namespace rewind_track {

// Under the service mutex.
std::uint64_t clip_bytes(const service_t& s);

// Public; each takes the service mutex itself.
nlohmann::json status_json();
// True when applied; on false the error is set and nothing changed.
bool apply_settings(const nlohmann::json& changes, std::string& error);

} // namespace rewind_track
