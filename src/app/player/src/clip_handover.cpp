#include "player/clip_handover.h"

#include "clips/clips.h"
#include "clips/copy.h"
#include "core/windows.h"
#include "logging/logging.h"
#include "shell/push.h"
#include "shell/shell.h"
#include "webshell/runtime.h"

#include <nlohmann/json.hpp>
#include <utf8/utf8.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <mutex>
#include <sys/stat.h>

namespace player {
namespace {

using nlohmann::json;

const logging::Logger session_log{"session"};

// The largest clip the player hands over: 2 GiB.
constexpr std::uint64_t largest_clip = 2ULL * 1024 * 1024 * 1024;

std::mutex copy_mutex;
ClipCopy copy_override;

std::optional<std::string> copy_clip(const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
  ClipCopy copy;
  {
    std::lock_guard lock(copy_mutex);
    copy = copy_override;
  }
  return copy ? copy(from, to) : clips::copy_clip_file(from, to);
}

bool clip_id(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return text;
}

// At most the first 120 characters (UTF-8 code points) of `text`, white space trimmed first.
std::string trimmed_cut(const std::string& text) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(space);
  const std::string_view trimmed{text.data() + first, last - first + 1};
  std::size_t count = 0;
  std::size_t end = 0;
  for (; end < trimmed.size(); ++end) {
    const bool starts = !utf8::is_continuation(static_cast<unsigned char>(trimmed[end]));
    if (starts && ++count > 120) {
      break;
    }
  }
  return std::string{trimmed.substr(0, end)};
}

template <typename T> T unsigned_member(const json& line, const char* key) {
  const auto it = line.find(key);
  // A whole number that is not negative, however the reader typed it.
  if (it == line.end() || !it->is_number_integer() ||
      (!it->is_number_unsigned() && it->get<std::int64_t>() < 0)) {
    return 0;
  }
  const auto value = it->get<std::uint64_t>();
  return value > std::numeric_limits<T>::max() ? T{0} : static_cast<T>(value);
}

clips::PlayerClip record_of(const json& line, const std::string& id) {
  clips::PlayerClip clip;
  clip.id = lower(id);
  const auto host = line.find("host");
  clip.host = host != line.end() && host->is_string() ? trimmed_cut(host->get<std::string>()) : "";
  if (clip.host.empty()) {
    clip.host = "Host";
  }
  if (const auto title = line.find("title"); title != line.end() && title->is_string()) {
    if (auto text = trimmed_cut(title->get<std::string>()); !text.empty()) {
      clip.title = std::move(text);
    }
  }
  clip.duration_ms = unsigned_member<std::uint64_t>(line, "duration_ms");
  clip.width = unsigned_member<std::uint32_t>(line, "width");
  clip.height = unsigned_member<std::uint32_t>(line, "height");
  return clip;
}

std::string page_script(const clips::PlayerClip& clip) {
  const json record = {{"id", clip.id},
                       {"host", clip.host},
                       {"title", clip.title ? json(*clip.title) : json(nullptr)},
                       {"duration_ms", clip.duration_ms},
                       {"width", clip.width},
                       {"height", clip.height}};
  return "window.tallowfen && window.tallowfen.openPlayerClip && "
         "window.tallowfen.openPlayerClip(" +
         record.dump(-1, ' ', false, json::error_handler_t::replace) + ")";
}

void refuse(const webshell::App& app, const std::string& entry, std::string_view reason) {
  session_log.warn("session " + entry + ": Player clip refused: " + std::string{reason});
  if (const auto shell = app.state<shell::Shell>()) {
    shell->add_toast("The Player's clip couldn't open in the Clip editor.", "danger");
    shell::push_state(app);
  }
}

// The file work that may take long, kept off the task reading the player's lines.
void keep_clip(const webshell::App& app, const std::string& entry,
               const std::shared_ptr<player::ControlSlot>& slot,
               const std::shared_ptr<clips::PlayerClips>& kept,
               const std::filesystem::path& expected, clips::PlayerClip clip) {
  std::error_code error;
  std::filesystem::create_directories(kept->folder(), error);
  if (error || copy_clip(expected, clips::clip_path(kept->folder(), clip.id))) {
    refuse(app, entry, "Couldn't keep the Player's clip.");
    return;
  }
  const auto script = page_script(clip);
  const auto id = clip.id;
  kept->insert(std::move(clip));
  webshell::runtime::spawn([slot, id] { clips::send_clip_done(slot, id); });
  app.run_on_main([app, script] {
    core::show_main_window(app);
    if (auto main = app.get_window(core::main_label)) {
      main->eval(script);
    }
  });
}

} // namespace

std::filesystem::path clip_edits_folder(const std::filesystem::path& identity_dir, bool classic) {
  return (classic ? identity_dir : identity_dir.parent_path()) / "clip-edits";
}

void set_clip_copy(ClipCopy copy) {
  std::lock_guard lock(copy_mutex);
  copy_override = std::move(copy);
}

void on_clip(const RunContext& context, const json& line) {
  if (!context.clip_editor || !line.is_object()) {
    return;
  }
  const auto entry = context.entry_word();
  const auto& app = context.app;
  const auto id_member = line.find("id");
  if (id_member == line.end() || !id_member->is_string() ||
      !clip_id(id_member->get_ref<const std::string&>())) {
    refuse(app, entry, "The Player sent a clip without a valid id.");
    return;
  }
  const auto id = id_member->get<std::string>();

  constexpr std::string_view elsewhere = "The Player's clip is not in its clip-edits folder.";
  const auto path_member = line.find("path");
  if (path_member == line.end() || !path_member->is_string() ||
      !path_member->get_ref<const std::string&>().starts_with('/')) {
    refuse(app, entry, elsewhere);
    return;
  }
  const auto expected = context.clip_edits / (id + ".mp4");
  std::error_code error;
  const auto sent = std::filesystem::canonical(path_member->get<std::string>(), error);
  const auto wanted = error ? std::filesystem::path{} : std::filesystem::canonical(expected, error);
  if (error || sent != wanted) {
    refuse(app, entry, elsewhere);
    return;
  }

  struct stat info {};
  if (::stat(expected.c_str(), &info) != 0) {
    refuse(app, entry, "The Player's clip file is gone.");
    return;
  }
  if (!S_ISREG(info.st_mode) || info.st_size <= 0 ||
      static_cast<std::uint64_t>(info.st_size) > largest_clip) {
    refuse(app, entry, "The Player's clip file is not a clip.");
    return;
  }

  auto kept = app.state<clips::PlayerClips>();
  if (!kept) {
    refuse(app, entry, "Couldn't keep the Player's clip.");
    return;
  }
  // A clip of up to 2 GiB is copied on a blocking worker: the player's status lines go on
  // being read meanwhile.
  (void)webshell::runtime::spawn_blocking(
      [app, entry, slot = context.session->control, kept = std::move(kept), expected,
       clip = record_of(line, id)]() mutable {
        keep_clip(app, entry, slot, kept, expected, std::move(clip));
      });
}

} // namespace player

namespace clips {

void send_clip_done(const std::shared_ptr<player::ControlSlot>& slot, const std::string& id) {
  std::optional<std::string> failure;
  const bool valid = id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
                       return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                     });
  if (!valid) {
    failure = "Unknown clip.";
  } else if (!slot) {
    failure = std::string{player::not_running_text};
  } else {
    failure = slot->write_line("clip done " + id);
  }
  if (failure) {
    player::session_log.warn("Player clip " + id + ": clip done not sent: " + *failure);
  }
}

} // namespace clips
