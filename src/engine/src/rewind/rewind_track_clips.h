#pragma once
// Rewind clips: the answers clip fetches and cuts give, and the byte range rule they serve by.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace rewind_track {

// Why a clip operation was refused.
enum class save_error_e : int {
  none = 0,
  not_found = 1, // also: not the requester's clip, or no requester
  refused = 2,
  released = 3, // saved, and its memory released
  invalid = 4,
};

// Bytes of one clip's MP4 selected by a Range header. The bytes stay in the clip's locked
// memory: read copies a stretch of them out when the reply sends it.
struct clip_range_t {
  std::uint64_t total = 0; // the MP4's size
  std::uint64_t first = 0; // inclusive offsets of body in the file
  std::uint64_t last = 0;
  bool partial = false;     // a Range header was given
  bool satisfiable = false; // when false, there is nothing to read and first and last are 0
  // Copies out.size() bytes of the MP4 from offset into out, under the service's lock. False
  // (out untouched) once the clip is gone or its memory released, or outside the file.
  std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)> read;
};

// The single byte range (first, last inclusive) a Range header asks for in a file of size
// bytes, capped to max_bytes: an empty header is the whole file; "bytes=A-B", "bytes=A-" and
// "bytes=-N" are understood; anything else, or a range outside the file, gives nothing.
std::optional<std::pair<std::uint64_t, std::uint64_t>>
cloud_byte_range(std::string_view range_header, std::uint64_t size, std::uint64_t max_bytes);

} // namespace rewind_track
