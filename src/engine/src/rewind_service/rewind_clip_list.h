#pragma once
// Clip holds, the clip list and deletion.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "rewind_service/rewind_service_state.h"

namespace rewind_track {

// Public; each takes the service mutex itself.
nlohmann::json clips_json();
std::optional<nlohmann::json> hold_clip(std::string_view id, bool hold, std::string& error);
// Removes a clip; an empty requester is the host, else only a clip that player trimmed goes.
bool delete_clip(std::string_view id, std::string_view requester);

// Megabytes with one decimal, as the clip list shows memory.
double memory_mb(std::uint64_t bytes);

// Under the service mutex.
void release_bytes(clip_t& clip);
// Under the service mutex: the end of work that read the clip's bytes without the mutex; the
// last one lets go of the bytes a release set aside for it.
void unpin_clip(clip_t& clip);
// The end of a hold: a hold that has run out ends, and a saved clip's memory goes with it.
void end_hold(clip_t& clip, steady_time_t now);

} // namespace rewind_track
