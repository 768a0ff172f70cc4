#include "commands/player_clip_save.h"

#include "core/helpers.h"
#include "core/files.h"
#include "clips/clips.h"
#include "clips/folders.h"
#include "clips/names.h"
#include "core/app_state.h"
#include "engine/engine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <unistd.h>

#include <utf8/utf8.h>

namespace commands {
namespace {

using nlohmann::json;

// The header's value, any case of its name; empty when missing.
std::string header(const webshell::Invoke& invoke, std::string_view name) {
  for (const auto& [key, value] : invoke.headers) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      return value;
    }
  }
  return {};
}

// The page's title of a clip: hexadecimal digits of UTF-8 bytes; none when either is broken.
std::optional<std::string> hex_title(std::string_view hex) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') {
      return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  if (hex.size() % 2 != 0) {
    return std::nullopt;
  }
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes += static_cast<char>(high * 16 + low);
  }
  if (!utf8::valid(bytes)) {
    return std::nullopt;
  }
  return bytes;
}

// The engine's clips-folder setting; empty (the default folder) without an answer.
std::string engine_clips_dir(const webshell::App& app) {
  const auto state = app.state<core::AppState>();
  const auto link = state ? state->engine() : nullptr;
  if (!link) {
    return {};
  }
  const auto answer = link->request("GET", "/api/tallowfen/clips");
  const auto* list = std::get_if<json>(&answer);
  if (list == nullptr || !list->is_object()) {
    return {};
  }
  const auto dir = list->find("dir");
  return dir != list->end() && dir->is_string() ? dir->get<std::string>() : std::string{};
}

// Writes every byte and syncs them to the disk: whether all went.
bool write_synced(int fd, std::string_view bytes) {
  return core::write_all(fd, bytes) && ::fsync(fd) == 0;
}

} // namespace

std::variant<nlohmann::json, std::string> player_clip_save(const webshell::App& app,
                                                          const webshell::Invoke& invoke) {
  if (!invoke.raw) {
    return std::string{"The clip didn't arrive."};
  }
  std::string id = header(invoke, "x-clip-id");
  if (!std::all_of(id.begin(), id.end(), [](char c) { return c >= 33 && c <= 126; })) {
    id.clear();
  }
  const auto page_title = hex_title(header(invoke, "x-clip-name"));

  auto folder_or_error = clips::clips_folder(engine_clips_dir(app), clips::videos_dir());
  if (const auto* error = std::get_if<std::string>(&folder_or_error)) {
    return std::string{*error};
  }
  const auto folder = std::get<std::filesystem::path>(std::move(folder_or_error));
  const auto kept = app.state<clips::PlayerClips>();
  if (!kept) {
    return std::string{clips::clip_gone_text};
  }
  auto clip_or_error = kept->get(id);
  if (const auto* error = std::get_if<std::string>(&clip_or_error)) {
    return std::string{*error};
  }
  const auto clip = std::get<clips::PlayerClip>(std::move(clip_or_error));
  // An MP4 file begins with its file-type box.
  if (invoke.body.size() <= 7 || invoke.body.compare(4, 4, "ftyp") != 0) {
    return std::string{"That isn't a clip file."};
  }
  const auto cannot = "Couldn't save the clip in " + clips::lossy_utf8(folder.string()) + ".";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    return cannot;
  }
  std::string name = page_title ? core::trim_space(*page_title) : std::string{};
  if (name.empty()) {
    name = clip.title ? *clip.title : clip.host + " clip";
  }
  auto created = clips::unique_path(folder, clips::safe_file_name(name));
  auto* file = std::get_if<clips::UniqueFile>(&created);
  if (file == nullptr) {
    return cannot;
  }
  if (!write_synced(file->file.fd(), invoke.body) || file->file.close() != 0) {
    file->file.close();
    std::filesystem::remove(file->path, error);
    return cannot;
  }
  kept->discard(id);
  const auto file_name = file->path.filename().string();
  return json{{"file", clips::lossy_utf8(file->path.string())},
              {"name", utf8::valid(file_name) ? file_name : std::string{}}};
}

} // namespace commands
