#pragma once
// A clip leaving memory for the desktop app: the longest clip, the download or preview of its
// MP4 by byte range, and the path the app saved it to. The reply streams the bytes from the
// clip's locked memory in bounded slices.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "net/http_server.h"
#include "rewind/rewind_track_clips.h"
#include "rewind_service/rewind_service_state.h"

namespace rewind_track {

// Public; each takes the service mutex itself.
// The longest clip the host may take, in seconds.
int max_clip_seconds();
// The desktop app's download (preview false) or preview of a clip's MP4; range is the Range
// header's text, empty when absent.
std::optional<clip_range_t> clip_mp4(std::string_view id, std::string_view range, bool preview,
                                     save_error_e& code, std::string& error);
// Records that the app saved the clip to file (the engine never looks at the file); the
// clip's JSON.
std::optional<nlohmann::json> save_clip(std::string_view id, std::string_view file,
                                        save_error_e& code, std::string& error);

// Bytes of one slice of a streamed clip reply: the most of a clip's MP4 copied out at once.
inline constexpr std::size_t clip_slice_bytes = 256 * 1024;

// Answers a download with range as clip_mp4 or player_clip_mp4 gave it: 416 with
// Content-Range "bytes */<total>" and unsatisfiable_headers when it cannot be served; else
// 206 with Content-Range "bytes <first>-<last>/<total>" (partial) or 200, the given headers,
// and the bytes streamed from the clip's locked memory one slice at a time, each slice copy
// wiped once sent. A clip released or deleted while its reply is on its way cuts the reply
// (the connection closes short of its length). Called without the service mutex: each slice
// takes it.
void send_clip_range(const http_server::response_ptr& response, clip_range_t range,
                     http_server::fields_t headers, http_server::fields_t unsatisfiable_headers);

// Under the service mutex.
// The clip by id when it may be saved (code 1 when none, 2 while saving is off), or null.
std::shared_ptr<clip_t> clip_to_save(service_t& s, std::string_view id, save_error_e& code,
                                     std::string& error);
// The range of clip's MP4 that the Range header text selects, read from its locked memory.
clip_range_t clip_range(const std::shared_ptr<clip_t>& clip, std::string_view range);

} // namespace rewind_track
