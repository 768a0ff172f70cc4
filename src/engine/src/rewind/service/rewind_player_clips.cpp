// A clip leaving memory for a GameStream player: its fetch by byte range, and the cut that
// is not made yet.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "rewind/service/rewind_clip_export.h"
#include "rewind/service/rewind_clip_list.h"
#include "rewind/service/rewind_clips.h"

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

std::string_view strip_title(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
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

std::optional<nlohmann::json> trim_clip(std::string_view id, std::int64_t start_ms,
                                        std::int64_t end_ms, std::string_view title,
                                        std::string_view requester, save_error_e& code,
                                        std::string& error) {
  auto& s = service();
  std::lock_guard lock{s.mutex};
  const auto clip = reachable_clip(s, id, requester, code, error);
  if (!clip) {
    return std::nullopt;
  }
  end_hold(*clip, steady_now(s));
  if (clip->mp4.size == 0 || clip->layout.video.empty()) {
    code = save_error_e::released;
    error = player_released_text;
    return std::nullopt;
  }
  const auto stripped = strip_title(title);
  if (stripped.size() > 100 || std::any_of(stripped.begin(), stripped.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20;
      })) {
    code = save_error_e::invalid;
    error = "title must be at most 100 characters on one line";
    return std::nullopt;
  }
  if (start_ms < 0 || end_ms <= start_ms || start_ms >= std::int64_t{clip->duration_ms}) {
    code = save_error_e::invalid;
    error = "start_ms and end_ms must lie in the clip, start before end";
    return std::nullopt;
  }
  TF_LOG(debug) << "Rewind: clips are not cut on this computer yet";
  code = save_error_e::invalid;
  error = "Nothing could be cut";
  return std::nullopt;
}

} // namespace rewind_track
