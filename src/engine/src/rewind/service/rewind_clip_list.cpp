// Clip holds, the clip list and deletion.
#include "rewind/service/rewind_clip_list.h"

#include <nlohmann/json.hpp>

namespace rewind_track {

nlohmann::json clips_json() { return nlohmann::json::object(); }
std::optional<nlohmann::json> hold_clip(std::string_view, bool, std::string& error) {
  error = "No such clip";
  return std::nullopt;
}
void release_bytes(clip_t&) {}
void end_hold(clip_t&, steady_time_t) {}

} // namespace rewind_track
