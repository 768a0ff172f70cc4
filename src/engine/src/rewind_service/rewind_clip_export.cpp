// A clip leaving memory for the desktop app: the longest clip, downloads and previews by byte
// range, and the file the app saved it to.
#include "rewind_service/rewind_clip_export.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "rewind_service/rewind_clip_list.h"
#include "rewind_service/rewind_clips.h"

namespace rewind_track {
namespace {

const std::string export_no_such_clip = "No such clip";
const std::string export_released_text = "This clip is saved; its memory was released";

std::shared_ptr<clip_t> export_listed_clip(const service_t& s, std::string_view id) {
  const auto found = std::find_if(s.clips.begin(), s.clips.end(),
                                  [&](const auto& clip) { return clip->id == id; });
  return found == s.clips.end() ? nullptr : *found;
}

// Full path of a saved MP4: 4 to 4096 bytes, ending ".mp4", no control byte, absolute.
bool export_valid_path(std::string_view file) {
  return file.size() >= 4 && file.size() <= 4096 && file.ends_with(".mp4") && file.front() == '/' &&
         std::none_of(file.begin(), file.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

} // namespace

int max_clip_seconds() {
  auto& s = service();
  std::lock_guard lock{s.mutex};
  load_settings(s);
  return std::max(s.settings.seconds, 60);
}

std::shared_ptr<clip_t> clip_to_save(service_t& s, std::string_view id, save_error_e& code,
                                     std::string& error) {
  load_settings(s);
  auto clip = export_listed_clip(s, id);
  if (!clip) {
    code = save_error_e::not_found;
    error = export_no_such_clip;
    return nullptr;
  }
  if (!s.settings.save_local) {
    code = save_error_e::refused;
    error = "Saving clips to this computer is off";
    return nullptr;
  }
  code = save_error_e::none;
  return clip;
}

clip_range_t clip_range(const std::shared_ptr<clip_t>& clip, std::string_view range) {
  clip_range_t reply;
  reply.total = clip->mp4.size;
  const auto selection = cloud_byte_range(range, reply.total, reply.total);
  if (!selection) {
    return reply;
  }
  reply.first = selection->first;
  reply.last = selection->second;
  reply.partial = !range.empty();
  reply.satisfiable = true;
  // The reply copies its slices while it is sent; by then the clip may be deleted or its
  // memory released, and a slice must never come from another buffer than the one measured.
  reply.read = [weak = std::weak_ptr<clip_t>{clip},
                total = reply.total](std::uint64_t offset, std::span<std::uint8_t> out) {
    auto& s = service();
    std::lock_guard lock{s.mutex};
    const auto clip = weak.lock();
    if (!clip || clip->mp4.size != total || offset > total || out.size() > total - offset ||
        std::none_of(s.clips.begin(), s.clips.end(),
                     [&](const auto& listed) { return listed == clip; })) {
      return false;
    }
    std::copy_n(clip->mp4.data + offset, out.size(), out.data());
    return true;
  };
  return reply;
}

std::optional<clip_range_t> clip_mp4(std::string_view id, std::string_view range, bool preview,
                                     save_error_e& code, std::string& error) {
  auto& s = service();
  std::lock_guard lock{s.mutex};
  std::shared_ptr<clip_t> clip;
  if (preview) {
    clip = export_listed_clip(s, id);
    if (!clip) {
      code = save_error_e::not_found;
      error = export_no_such_clip;
    }
  } else {
    clip = clip_to_save(s, id, code, error);
  }
  if (!clip) {
    return std::nullopt;
  }
  if (clip->mp4.size == 0) {
    code = save_error_e::released;
    error = export_released_text;
    return std::nullopt;
  }
  code = save_error_e::none;
  return clip_range(clip, range);
}

std::optional<nlohmann::json> save_clip(std::string_view id, std::string_view file,
                                        save_error_e& code, std::string& error) {
  auto& s = service();
  std::lock_guard lock{s.mutex};
  const auto clip = clip_to_save(s, id, code, error);
  if (!clip) {
    return std::nullopt;
  }
  if (!clip->file.empty()) {
    return clip_json(s, *clip);
  }
  if (!export_valid_path(file)) {
    code = save_error_e::invalid;
    error = "file must be the full path of the saved .mp4";
    return std::nullopt;
  }
  clip->file = std::string{file};
  if (clip->held) {
    end_hold(*clip, steady_now(s));
  } else {
    release_bytes(*clip);
  }
  TF_LOG(info) << "Rewind: clip saved to " << clip->file;
  return clip_json(s, *clip);
}

} // namespace rewind_track
