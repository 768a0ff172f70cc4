#pragma once
// The stream tools of one live stream: the host's input grant and the user's own input
// choice, which the tools bar, the window and the "inputs" standard-input command share.
// Clips are not part of this Player yet: the clip calls do nothing and no clip is ever
// waiting for the desktop app's editor.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kp_coach/tools.h"

namespace kestrove_player::session_tools {

// Input kinds, as the host's grant and the user's choice carry them.
namespace kind {
inline constexpr std::uint8_t gamepad = 0x1;
inline constexpr std::uint8_t keyboard_mouse = 0x2;
inline constexpr std::uint8_t all = gamepad | keyboard_mouse;
} // namespace kind

inline constexpr std::uint16_t input_rights_message = 0x5604; // host -> player
inline constexpr std::uint16_t input_self_message = 0x5605;   // player -> host
inline constexpr std::uint64_t input_rights_capability = 0x400;

// The host's HTTPS interface of the clip calls: the reply's status and body, or the error text.
struct ClipReply {
  bool ok = false;
  std::uint16_t status = 0; // with a reply
  std::string text;
};
class ClipHttp {
public:
  virtual ~ClipHttp() = default;
  virtual ClipReply call(const std::string& method, const std::string& path, const std::string& body) = 0;
};

// The hand-over of clips to the desktop app's editor, made on its folder. Clones share it.
class EditorLink {
public:
  explicit EditorLink(std::filesystem::path folder);
  EditorLink clone() const { return *this; }
  const std::filesystem::path& folder() const { return state_->folder; }
  // The "clip" event fields still waiting at the end of the run.
  std::vector<nlohmann::json> take_waiting();

private:
  struct State {
    std::filesystem::path folder;
    std::mutex mutex;
    std::vector<nlohmann::json> waiting;
  };
  std::shared_ptr<State> state_;
};

// The folder where clips are saved.
std::filesystem::path clips_dir();

// The temporary copies made for the clip editor during a run, removed on every exit.
void remember_edit_file(const std::filesystem::path& path);
// Takes the list under its lock and deletes each file; errors are ignored.
void remove_edit_files();

struct Rights {
  std::uint8_t granted = kind::all; // what the host lets this player send
  std::uint8_t off = 0;             // what the user keeps for himself
  bool operator==(const Rights&) const = default;
};

class StreamTools {
public:
  using PostTools = std::function<void()>;
  using SendEvent = std::function<void(std::string name, nlohmann::json fields)>;
  using LastRendered = std::function<std::uint64_t()>;
  // An extension message to the host, sent reliably once the connection is up.
  using SendMessage = std::function<void(std::uint16_t type, std::span<const std::uint8_t> payload)>;

  StreamTools(std::filesystem::path clips_dir, std::string host_name, std::optional<EditorLink> editor,
              std::shared_ptr<std::atomic<std::uint8_t>> volume, PostTools post_tools, SendEvent send_event,
              LastRendered last_rendered);

  void connected(std::uint64_t effective_caps, SendMessage send, std::shared_ptr<ClipHttp> clips);

  Rights rights() const;
  // Records the kinds the user keeps for himself and tells the host.
  void input_self(std::uint8_t off);
  // Extension messages from the host: true for the types the tools own (handled or ignored).
  bool receive(std::uint16_t type, std::span<const std::uint8_t> payload);

  void set_fullscreen(bool on);
  bool fullscreen() const;
  void request_clip(std::uint32_t seconds);
  void cancel_clip();
  void save_clip(std::uint32_t start, std::uint32_t end, bool whole);
  void edit_clip();
  void clip_done(const std::string& clip_id);
  // Forgets the ready clip; the host is not told.
  void discard_clip();
  kp_coach::tools::ClipFact clip_fact() const;
  // The clip events waiting for the tools bar, oldest first.
  std::vector<kp_coach::tools::ClipEvent> take_clip_events();
  void push(kp_coach::tools::ClipEvent event);
  bool has_editor() const { return editor_.has_value(); }

  // The stream's playback volume in percent, shared with the audio output.
  const std::shared_ptr<std::atomic<std::uint8_t>>& volume() const { return volume_; }
  const std::string& host_name() const { return host_name_; }

  // The fields of the "inputs" event for a grant, a choice and the host's support.
  static nlohmann::json inputs_fields(const Rights& rights, bool host);

private:
  // Writes "inputs" when anything changed since the last one; call with the lock held, so
  // the lines leave in the order the changes happened.
  void report_inputs();

  const std::filesystem::path clips_dir_;
  const std::string host_name_;
  std::optional<EditorLink> editor_;
  std::shared_ptr<std::atomic<std::uint8_t>> volume_;
  PostTools post_tools_;
  SendEvent send_event_;
  LastRendered last_rendered_;

  mutable std::mutex mutex_;
  SendMessage send_;
  std::shared_ptr<ClipHttp> clips_;
  bool host_ = false;
  bool connected_ = false;
  bool fullscreen_ = false;
  Rights rights_;
  std::optional<std::pair<Rights, bool>> reported_;
};

} // namespace kestrove_player::session_tools
