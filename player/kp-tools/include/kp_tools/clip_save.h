#pragma once
// Fetching a ready clip's MP4 from the host and writing it: into the user's clips folder under
// a readable name that no other clip has, or into the clip editor's folder under its id.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <variant>

namespace kestrove_player::session_tools {

// One answer of the host's HTTPS service: its status and body, or (ok false) the error text
// of a request that got no answer.
struct ClipReply {
  bool ok = false;
  std::uint16_t status = 0; // with a reply
  std::string text;         // the body, or the error text
};

// Where a fetched clip's bytes go as they arrive; false stops the fetch.
using ClipSink = std::function<bool(std::span<const std::uint8_t> piece)>;

// The host's clip endpoints as the clip calls reach them; an empty body sends none.
class ClipHttp {
public:
  virtual ~ClipHttp() = default;
  virtual ClipReply call(const std::string& method, const std::string& path, const std::string& body) = 0;
  // A GET whose body, when the status is 200, goes to `sink` as it arrives and is never held
  // whole; the reply's status, without a body. A stopped sink ends it with ok false.
  virtual ClipReply fetch(const std::string& path, const ClipSink& sink) = 0;
};

// A failed clip step, worded for the user.
struct ClipError {
  std::string text;
  bool operator==(const ClipError&) const = default;
};

// Where fetch_mp4 writes: a descriptor, and the path a failed write is reported under.
struct ClipTarget {
  int fd = -1;
  std::filesystem::path shown;
};

// Fetches the clip's MP4 into the file that `open` makes once more than 8 bytes of it came
// (so that an answer without a clip makes nothing), writing each piece as it arrives; the
// number of bytes written, or why there is no clip. `open` is called at most once.
std::variant<std::uint64_t, ClipError> fetch_mp4(ClipHttp& http, const std::string& id,
                                                 const std::function<std::variant<ClipTarget, ClipError>()>& open);

// Has the host trim the clip first unless whole is set, fetches it and writes it into folder
// under file_name(host, now) or, when that is taken, the first free "... (n).mp4". The file
// appears whole or not at all, and never replaces another. A trimmed copy is deleted at the
// host afterwards, whatever became of the save, and so is one whose trim answer names it but
// is not understood. The written file's path, or why there is none.
std::variant<std::filesystem::path, ClipError> save(ClipHttp& http, const std::string& id, std::uint32_t start_ms,
                                                    std::uint32_t end_ms, bool whole,
                                                    const std::filesystem::path& folder, const std::string& host);

// Has the host let go of its copy of a clip; the answer is not looked at.
void drop(ClipHttp& http, const std::string& id);

// Fetches the clip as the clip editor's copy "<id>.mp4" in folder (made once the clip comes)
// through "<id>.mp4.part", replacing an older copy. The copy's canonical path, or why there is
// none.
std::variant<std::filesystem::path, ClipError> fetch_edit_copy(ClipHttp& http, const std::filesystem::path& folder,
                                                               const std::string& id);

} // namespace kestrove_player::session_tools
