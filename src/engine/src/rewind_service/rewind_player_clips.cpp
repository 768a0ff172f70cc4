// A clip leaving memory for a GameStream player: its fetch by byte range.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "rewind_service/rewind_clip_export.h"
#include "rewind_service/rewind_clip_list.h"
#include "rewind_service/rewind_clips.h"

namespace rewind_track {
namespace {

const std::string player_no_such_clip = "No such clip";
const std::string player_released_text = "This clip is saved; its memory was released";

// The clip by id when requester may reach it: the host (empty) reaches every clip, a player
// only the clips it asked for and those cut from them.
std::shared_ptr<clip_t> reachable_clip(const service_t& s, std::string_view id,
                                       std::string_view requester, save_error_e& code,
                                       std::string& error) {
  const auto found = std::find_if(s.clips.begin(), s.clips.end(),
                                  [&](const auto& clip) { return clip->id == id; });
  if (found == s.clips.end() || (!requester.empty() && (*found)->requester != requester)) {
    code = save_error_e::not_found;
    error = player_no_such_clip;
    return nullptr;
  }
  return *found;
}

} // namespace

std::optional<clip_range_t> player_clip_mp4(std::string_view id, std::string_view player,
                                            std::string_view range, save_error_e& code,
                                            std::string& error) {
  auto& s = service();
  std::lock_guard lock{s.mutex};
  if (player.empty()) {
    code = save_error_e::not_found;
    error = player_no_such_clip;
    return std::nullopt;
  }
  const auto clip = reachable_clip(s, id, player, code, error);
  if (!clip) {
    return std::nullopt;
  }
  if (clip->mp4.size == 0) {
    code = save_error_e::released;
    error = player_released_text;
    return std::nullopt;
  }
  code = save_error_e::none;
  return clip_range(clip, range);
}

} // namespace rewind_track
