#pragma once
// The host's own cloud clip parts: one cut from the recording, or a clip held in memory.
// Each starts the service worker if needed and takes the service mutex itself.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "rewind_service/rewind_service_state.h"

namespace rewind_track {

// On success {"request", "clip", "part", "state": "ready", "duration_ms", "total_kib"}; on
// failure nothing, with error set to a sentence for the host.
std::optional<nlohmann::json> take_cloud_clip(int seconds, std::string_view clip, int part_index,
                                              std::string_view account, std::string& error);
std::optional<nlohmann::json> share_clip(std::string_view clip_id, std::string_view clip,
                                         int part_index, std::string_view account,
                                         std::string& error);

// With the service mutex held through lock, once the link is known to be online: the rest of
// share_clip. The pictures and the copy of the clip are made with the mutex released; it is
// held again on return.
std::optional<nlohmann::json> share_held_clip(service_t& s, std::unique_lock<std::mutex>& lock,
                                              std::string_view clip_id, std::string_view clip,
                                              int part_index, std::string_view account,
                                              std::string& error);

} // namespace rewind_track
