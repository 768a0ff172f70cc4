#pragma once
// Rewind clips: what the host service's player clip routes need of the clip store.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace rewind_track {

// Why a clip operation was refused.
enum class save_error_e : int {
  none = 0,
  not_found = 1, // also: not the requester's clip, or no requester
  refused = 2,
  released = 3, // saved, and its memory released
  invalid = 4,
};

// Bytes of one clip's MP4 selected by a Range header.
struct clip_range_t {
  std::string body;        // the selected bytes
  std::uint64_t total = 0; // the MP4's size
  std::uint64_t first = 0; // inclusive offsets of body in the file
  std::uint64_t last = 0;
  bool partial = false;     // a Range header was given
  bool satisfiable = false; // when false, body is empty and first and last are 0
};

// A player's fetch of its own clip. player is "player:" + the certificate digest, or empty.
std::optional<clip_range_t> player_clip_mp4(std::string_view id, std::string_view player,
                                            std::string_view range, save_error_e& code,
                                            std::string& error);

// Cuts a shorter clip; an empty requester is the host.
std::optional<nlohmann::json> trim_clip(std::string_view id, std::int64_t start_ms,
                                        std::int64_t end_ms, std::string_view title,
                                        std::string_view requester, save_error_e& code,
                                        std::string& error);

// Removes the clip; an empty requester is the host, else only that requester's clip goes.
bool delete_clip(std::string_view id, std::string_view requester);

// The single byte range (first, last inclusive) a Range header asks for in a file of size
// bytes, capped to max_bytes: an empty header is the whole file; "bytes=A-B", "bytes=A-" and
// "bytes=-N" are understood; anything else, or a range outside the file, gives nothing.
std::optional<std::pair<std::uint64_t, std::uint64_t>>
cloud_byte_range(std::string_view range_header, std::uint64_t size, std::uint64_t max_bytes);

// Until in-memory recording lands, player clips are files in one folder: "<id>.mp4" with its
// owner's requester id in "<id>.owner"; an owner file without its MP4 is a released clip.
// An empty folder (the default) holds no clips.
void set_clip_folder(std::filesystem::path folder);

} // namespace rewind_track
