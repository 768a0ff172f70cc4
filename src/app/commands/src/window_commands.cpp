#include "commands/window_commands.h"

#include "clips/clips.h"
#include "clips/folders.h"
#include "cloud/cloud.h"
#include "web_url/url.h"
#include "core/files.h"
#include "session/record.h"
#include "shell/push.h"
#include "shell/shell.h"
#include "shell/window_state.h"
#include "webshell/plugins.h"
#include "webshell/window.h"

#include <nlohmann/json.hpp>
#include <utf8/utf8.h>

namespace commands {
namespace {

using namespace std::chrono_literals;

constexpr const char* window_gone = "the window is gone";
// How long a maximise waits for the window manager before the state asked for is taken.
constexpr auto maximize_wait = 3s;

} // namespace

std::string window_state_of(const webshell::App& app, const std::string& label) {
  const auto window = app.get_window(label);
  return window ? shell::window_state_json(*window) : shell::window_state_json(false, false);
}

std::optional<std::string> window_minimize(const webshell::App& app, const std::string& label) {
  const auto window = app.get_window(label);
  if (!window) {
    return window_gone;
  }
  window->minimize();
  return std::nullopt;
}

std::optional<std::string> window_close(const webshell::App& app, const std::string& label) {
  const auto window = app.get_window(label);
  if (!window) {
    return window_gone;
  }
  // What closing the main window means is the window event handler's to decide.
  window->close();
  return std::nullopt;
}

std::optional<std::string> window_start_drag(const webshell::App& app, const std::string& label) {
  const auto window = app.get_window(label);
  if (!window) {
    return window_gone;
  }
  if (auto error = window->start_dragging(); !error.empty()) {
    return error;
  }
  return std::nullopt;
}

std::variant<bool, std::string> window_toggle_maximize(const webshell::App& app,
                                                       const std::string& label) {
  const auto window = app.get_window(label);
  if (!window) {
    return std::string{window_gone};
  }
  const bool wanted = !window->is_maximized().value_or(false);
  const auto now = window->set_maximized(wanted, maximize_wait);
  if (!now) {
    return std::string{window_gone};
  }
  shell::tell_window_state(*window,
                           shell::window_state_json(*now, window->is_fullscreen().value_or(false)));
  return *now;
}

std::optional<std::string> identity_copy_id(const webshell::App& app) {
  const auto cloud = app.state<cloud::Cloud>();
  const auto account = cloud ? cloud->account_snapshot().account : std::nullopt;
  if (!account || account->id.empty()) {
    return "You're not signed in yet.";
  }
  const auto clipboard = app.plugin<webshell::Clipboard>();
  if (!clipboard) {
    return "The clipboard isn't available.";
  }
  if (auto error = clipboard->write_text("#" + account->id); !error.empty()) {
    return error;
  }
  return std::nullopt;
}

std::optional<std::string> open_url(const webshell::App& app, const std::string& url) {
  const auto parsed = web_url::parse_url(url);
  if (!parsed) {
    return "That isn't a link.";
  }
  if (parsed->scheme != "https") {
    return "Only https links open from here.";
  }
  const auto opener = app.plugin<webshell::Opener>();
  if (!opener) {
    return "The default browser isn't available.";
  }
  if (auto error = opener->open_url(parsed->href()); !error.empty()) {
    return error;
  }
  return std::nullopt;
}

void connect_dismiss(const webshell::App& app) {
  const auto sessions = app.state<session::Sessions>();
  if (sessions && sessions->is_playing()) {
    return;
  }
  shell::set_connection(app, nullptr);
}

void invite_dismiss(const webshell::App& app, const std::string& invite_id) {
  if (const auto shell = app.state<shell::Shell>()) {
    shell->dismiss("inv-" + invite_id);
  }
  shell::push_state(app);
}

std::optional<std::string> clip_folder_default() {
  const auto folder = clips::videos_dir();
  if (!folder) {
    return std::nullopt;
  }
  auto text = folder->string();
  if (!utf8::valid(text)) {
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> player_clip_bytes(const webshell::App& app, const std::string& id) {
  const auto held = app.state<clips::PlayerClips>();
  if (!held) {
    return std::nullopt;
  }
  // Only a held id names a file: the id a page sends never reaches the path unchecked.
  if (std::holds_alternative<std::string>(held->get(id))) {
    return std::nullopt;
  }
  return core::read_file(clips::clip_path(held->folder(), id));
}

void player_clip_discard(const webshell::App& app, const std::string& id) {
  if (const auto held = app.state<clips::PlayerClips>()) {
    held->discard(id);
  }
}

} // namespace commands
