#include "kp_tools/session_tools.h"

#include <array>
#include <cstdlib>

namespace kestrove_player::session_tools {

namespace {

std::mutex g_edit_files_mutex;
std::vector<std::filesystem::path> g_edit_files;

nlohmann::json kinds_json(std::uint8_t kinds) {
  return {{"gamepad", (kinds & kind::gamepad) != 0}, {"keyboard_mouse", (kinds & kind::keyboard_mouse) != 0}};
}

} // namespace

EditorLink::EditorLink(std::filesystem::path folder) : state_(std::make_shared<State>()) {
  state_->folder = std::move(folder);
}

std::vector<nlohmann::json> EditorLink::take_waiting() {
  const std::lock_guard lock(state_->mutex);
  return std::exchange(state_->waiting, {});
}

std::filesystem::path clips_dir() {
  const char* home = std::getenv("HOME");
  const std::filesystem::path base = home && *home ? std::filesystem::path(home) : std::filesystem::temp_directory_path();
  return base / "Movies" / "Kestrove";
}

void remember_edit_file(const std::filesystem::path& path) {
  const std::lock_guard lock(g_edit_files_mutex);
  g_edit_files.push_back(path);
}

void remove_edit_files() {
  std::vector<std::filesystem::path> files;
  {
    const std::lock_guard lock(g_edit_files_mutex);
    files.swap(g_edit_files);
  }
  for (const auto& f : files) {
    std::error_code ec;
    std::filesystem::remove(f, ec);
  }
}

StreamTools::StreamTools(std::filesystem::path clips_dir, std::string host_name, std::optional<EditorLink> editor,
                         std::shared_ptr<std::atomic<std::uint8_t>> volume, PostTools post_tools,
                         SendEvent send_event, LastRendered last_rendered)
    : clips_dir_(std::move(clips_dir)), host_name_(std::move(host_name)), editor_(std::move(editor)),
      volume_(volume ? std::move(volume) : std::make_shared<std::atomic<std::uint8_t>>(100)),
      post_tools_(std::move(post_tools)), send_event_(std::move(send_event)),
      last_rendered_(std::move(last_rendered)) {}

void StreamTools::connected(std::uint64_t effective_caps, SendMessage send, std::shared_ptr<ClipHttp> clips) {
  const std::lock_guard lock(mutex_);
  send_ = std::move(send);
  clips_ = std::move(clips);
  host_ = (effective_caps & input_rights_capability) != 0;
  connected_ = true;
  report_inputs();
}

Rights StreamTools::rights() const {
  const std::lock_guard lock(mutex_);
  return rights_;
}

void StreamTools::input_self(std::uint8_t off) {
  const std::lock_guard lock(mutex_);
  rights_.off = off & kind::all;
  // A host without the input-rights extension ignores the message; the choice then holds
  // only here, where the window keeps those inputs from being sent.
  if (connected_ && host_ && send_) {
    const std::array<std::uint8_t, 4> payload{1, rights_.off, 0, 0};
    send_(input_self_message, payload);
  }
  report_inputs();
}

bool StreamTools::receive(std::uint16_t type, std::span<const std::uint8_t> payload) {
  if (type != input_rights_message) return false;
  // Version 1 has four bytes; a later version may add more after them.
  if (payload.size() < 4 || payload[0] == 0) return true;
  const std::lock_guard lock(mutex_);
  rights_.granted = payload[1] & kind::all;
  rights_.off = payload[2] & kind::all;
  report_inputs();
  return true;
}

void StreamTools::report_inputs() {
  if (!connected_) return;
  const std::pair<Rights, bool> now{rights_, host_};
  if (reported_ == now) return;
  reported_ = now;
  if (send_event_) send_event_("inputs", inputs_fields(rights_, host_));
  if (post_tools_) post_tools_();
}

nlohmann::json StreamTools::inputs_fields(const Rights& rights, bool host) {
  return {{"granted", kinds_json(rights.granted)}, {"off", kinds_json(rights.off)}, {"host", host}};
}

void StreamTools::set_fullscreen(bool on) {
  const std::lock_guard lock(mutex_);
  fullscreen_ = on;
}

bool StreamTools::fullscreen() const {
  const std::lock_guard lock(mutex_);
  return fullscreen_;
}

// No clip is ever made, saved or handed to the editor by this Player yet.
void StreamTools::request_clip(std::uint32_t) {}
void StreamTools::cancel_clip() {}
void StreamTools::save_clip(std::uint32_t, std::uint32_t, bool) {}
void StreamTools::edit_clip() {}
void StreamTools::clip_done(const std::string&) {}
void StreamTools::discard_clip() {}
kp_coach::tools::ClipFact StreamTools::clip_fact() const { return {}; }
std::vector<kp_coach::tools::ClipEvent> StreamTools::take_clip_events() { return {}; }
void StreamTools::push(kp_coach::tools::ClipEvent) {}

} // namespace kestrove_player::session_tools
