// The rewind status, the settings the host changes, and the memory clips hold.
#include "rewind/service/rewind_status.h"

#include <nlohmann/json.hpp>

namespace rewind_track {

std::uint64_t clip_bytes(const service_t&) { return 0; }
nlohmann::json status_json() { return nlohmann::json::object(); }
bool apply_settings(const nlohmann::json&, std::string& error) {
  error = "Expected an object";
  return false;
}

} // namespace rewind_track
