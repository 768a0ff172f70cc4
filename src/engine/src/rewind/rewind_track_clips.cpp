// Placeholder clip store until in-memory rewind recording lands: serves player clips from a
// folder (see set_clip_folder) and cuts nothing.
#include <algorithm>
#include <charconv>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "rewind/rewind_track_clips.h"

namespace rewind_track {
namespace {

std::mutex clip_mutex;
std::filesystem::path clip_folder;

// Clip ids are 32 lower-case hexadecimal digits; nothing else may reach the file system.
bool valid_id(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::string text{std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

struct found_t {
  std::filesystem::path mp4;
  bool released = false;
};

// The requester's clip, or why not. Caller holds clip_mutex.
std::optional<found_t> find_clip(std::string_view id, std::string_view requester,
                                 save_error_e& code, std::string& error) {
  std::error_code ec;
  if (clip_folder.empty() || !valid_id(id)) {
    code = save_error_e::not_found;
    error = "No such clip";
    return std::nullopt;
  }
  const auto base = clip_folder / std::string{id};
  auto owner_file = base;
  owner_file += ".owner";
  if (!std::filesystem::is_regular_file(owner_file, ec) ||
      (!requester.empty() && read_text(owner_file) != requester)) {
    code = save_error_e::not_found;
    error = "No such clip";
    return std::nullopt;
  }
  found_t found{base, false};
  found.mp4 += ".mp4";
  found.released = !std::filesystem::is_regular_file(found.mp4, ec);
  return found;
}

} // namespace

void set_clip_folder(std::filesystem::path folder) {
  std::lock_guard lock{clip_mutex};
  clip_folder = std::move(folder);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>>
cloud_byte_range(std::string_view header, std::uint64_t size, std::uint64_t max_bytes) {
  if (size == 0 || max_bytes == 0) {
    return std::nullopt;
  }
  std::uint64_t first = 0;
  std::uint64_t last = size - 1;
  if (!header.empty()) {
    constexpr std::string_view unit = "bytes=";
    if (!header.starts_with(unit)) {
      return std::nullopt;
    }
    const auto range_text = header.substr(unit.size());
    const auto dash = range_text.find('-');
    if (range_text.find(',') != std::string_view::npos || dash == std::string_view::npos) {
      return std::nullopt;
    }
    if (dash == 0) {
      const auto suffix = parse_number(range_text.substr(1));
      if (!suffix || *suffix == 0) {
        return std::nullopt;
      }
      first = *suffix > size ? 0 : size - *suffix;
    } else {
      const auto from = parse_number(range_text.substr(0, dash));
      if (!from || *from >= size) {
        return std::nullopt;
      }
      first = *from;
      const auto rest = range_text.substr(dash + 1);
      if (!rest.empty()) {
        const auto to = parse_number(rest);
        if (!to || *to < first) {
          return std::nullopt;
        }
        last = std::min(*to, size - 1);
      }
    }
  }
  if (last - first >= max_bytes) {
    last = first + max_bytes - 1;
  }
  return std::pair{first, last};
}

std::optional<clip_range_t> player_clip_mp4(std::string_view id, std::string_view player,
                                            std::string_view range, save_error_e& code,
                                            std::string& error) {
  std::lock_guard lock{clip_mutex};
  if (player.empty()) {
    code = save_error_e::not_found;
    error = "No such clip";
    return std::nullopt;
  }
  auto found = find_clip(id, player, code, error);
  if (!found) {
    return std::nullopt;
  }
  std::ifstream in{found->mp4, std::ios::binary | std::ios::ate};
  if (found->released || !in) {
    code = save_error_e::released;
    error = "This clip is saved; its memory was released";
    return std::nullopt;
  }
  code = save_error_e::none;
  clip_range_t reply;
  reply.total = static_cast<std::uint64_t>(in.tellg());
  const auto selection = cloud_byte_range(range, reply.total, reply.total);
  if (!selection) {
    return reply;
  }
  reply.first = selection->first;
  reply.last = selection->second;
  reply.body.resize(static_cast<std::size_t>(reply.last - reply.first + 1));
  in.seekg(static_cast<std::streamoff>(reply.first));
  in.read(reply.body.data(), static_cast<std::streamsize>(reply.body.size()));
  if (static_cast<std::size_t>(in.gcount()) != reply.body.size()) {
    // The file shrank under us: better no reply than a short body under a full length.
    TF_LOG(warning) << "Couldn't read clip [" << found->mp4.string() << ']';
    code = save_error_e::invalid;
    error = "The clip could not be read";
    return std::nullopt;
  }
  reply.partial = !range.empty();
  reply.satisfiable = true;
  return reply;
}

std::optional<nlohmann::json> trim_clip(std::string_view id, std::int64_t start_ms,
                                        std::int64_t end_ms, std::string_view title,
                                        std::string_view requester, save_error_e& code,
                                        std::string& error) {
  std::lock_guard lock{clip_mutex};
  auto found = find_clip(id, requester, code, error);
  if (!found) {
    return std::nullopt;
  }
  if (found->released) {
    code = save_error_e::released;
    error = "This clip is saved; its memory was released";
    return std::nullopt;
  }
  const auto first = title.find_first_not_of(" \t");
  const auto stripped = first == std::string_view::npos
                            ? std::string_view{}
                            : title.substr(first, title.find_last_not_of(" \t") - first + 1);
  if (stripped.size() > 100 || std::any_of(stripped.begin(), stripped.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20;
      })) {
    code = save_error_e::invalid;
    error = "title must be at most 100 characters on one line";
    return std::nullopt;
  }
  if (start_ms < 0 || end_ms <= start_ms) {
    code = save_error_e::invalid;
    error = "start_ms and end_ms must lie in the clip, start before end";
    return std::nullopt;
  }
  TF_LOG(debug) << "rewind_track: placeholder, clip " << id << " not cut";
  code = save_error_e::invalid;
  error = "Nothing could be cut";
  return std::nullopt;
}

bool delete_clip(std::string_view id, std::string_view requester) {
  std::lock_guard lock{clip_mutex};
  save_error_e code{};
  std::string error;
  auto found = find_clip(id, requester, code, error);
  if (!found) {
    return false;
  }
  std::error_code ec;
  std::filesystem::remove(found->mp4, ec);
  auto owner_file = found->mp4;
  owner_file.replace_extension(".owner");
  return std::filesystem::remove(owner_file, ec);
}

} // namespace rewind_track
