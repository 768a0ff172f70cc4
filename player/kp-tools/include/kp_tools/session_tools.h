#pragma once
// The stream tools of one live stream: the host's input grant and the user's own input
// choice, the host's rewind state, clip requests with their answers, and the ready clip,
// which the user saves into the clips folder or hands to the desktop app's clip editor.
// Shared by the window, the connection's message callback, the standard-input commands and
// the clip threads.

#include <array>
#include <atomic>
#include <chrono>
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
#include <rewind_proto/rewind_proto.h>

#include "kp_coach/tools.h"
#include "kp_tools/clip_names.h"
#include "kp_tools/clip_save.h"
#include "kp_tools/editor_link.h"
#include "kp_tools/mp4_size.h"

namespace kestrove_player::session_tools {

// Input kinds, as the host's grant and the user's choice carry them.
namespace kind {
inline constexpr std::uint8_t gamepad = 0x1;
inline constexpr std::uint8_t keyboard_mouse = 0x2;
inline constexpr std::uint8_t all = gamepad | keyboard_mouse;
} // namespace kind

inline constexpr std::uint16_t input_rights_message = 0x5604;  // host -> player
inline constexpr std::uint16_t input_self_message = 0x5605;    // player -> host
inline constexpr std::uint16_t rewind_state_message = rewind_proto::control_type::state;
inline constexpr std::uint16_t clip_request_message = rewind_proto::control_type::clip_request;
inline constexpr std::uint16_t clip_status_message = rewind_proto::control_type::clip_status;
inline constexpr std::uint32_t input_rights_capability = 0x400;
inline constexpr std::uint32_t rewind_capability = 0x100;

struct Rights {
  std::uint8_t granted = kind::all; // what the host lets this player send
  std::uint8_t off = 0;             // what the user keeps for himself
  bool operator==(const Rights&) const = default;
};

class StreamTools : public std::enable_shared_from_this<StreamTools> {
public:
  // Asks the window loop to refresh the tools bar.
  using PostTools = std::function<void()>;
  // Queues one status event (a name and its fields) for the player's status writer.
  using SendEvent = std::function<void(std::string name, nlohmann::json fields)>;
  // The host-clock time in microseconds of the picture on screen, 0 while none is known.
  using ShownHostUs = std::function<std::uint64_t()>;
  // The host's clock now in microseconds, 0 while it is not known.
  using HostNowUs = std::function<std::uint64_t()>;
  // An extension message to the host on the control stream.
  using SendMessage = std::function<void(std::uint16_t type, std::span<const std::uint8_t> payload)>;

  StreamTools(ClipsDir clips, std::string host_name, std::optional<EditorLink> editor,
              std::shared_ptr<std::atomic<std::uint8_t>> volume, PostTools refresh_tools, SendEvent emit_event,
              ShownHostUs shown_host_us, HostNowUs host_now_us = nullptr);

  // Binds the tools to the connected stream: the host's capability bits (masked with 0x7d9),
  // the sender, and the clip calls when they could be set up.
  void connected(std::uint32_t host_caps, SendMessage send, std::shared_ptr<ClipHttp> clip_http);

  // Extension messages from the host: true for the types the tools own (handled or ignored).
  bool receive(std::uint16_t type, std::span<const std::uint8_t> payload);

  // Everything is granted unless the host reports input rights and has sent them.
  Rights rights() const;
  // Records the kinds the user switches off and tells the host.
  void input_self(std::uint8_t off);

  kp_coach::tools::ClipFact clip_fact() const;
  // Asks the host for the last seconds up to the picture on screen; before any picture, the
  // last seconds up to the host's clock now.
  void request_clip(std::uint32_t seconds);
  // Withdraws the pending request; the host's later answers to it change nothing.
  void cancel_clip();
  // Forgets the ready clip, which the host then lets go of unless the editor has it.
  void discard_clip();
  // Saves the ready clip (trimmed to start..end ms unless whole) on a thread of its own; then
  // the host lets go of its copy unless the editor has it.
  void save_clip(std::uint32_t start_ms, std::uint32_t end_ms, bool whole);
  // Hands a copy of the ready clip to the desktop app's clip editor on a thread of its own.
  void edit_clip();
  // The editor took that clip over: its copy here goes, and so does the host's.
  void clip_done(const std::string& clip_id);

  // The clip events waiting for the tools bar, oldest first.
  std::vector<kp_coach::tools::ClipEvent> take_clip_events();
  void push(kp_coach::tools::ClipEvent event);

  // Editor lines wait while the window is full screen and show when it ends.
  void set_fullscreen(bool on);
  bool has_editor() const { return editor_.has_value(); }

  // The stream's playback volume in percent, shared with the audio output.
  const std::shared_ptr<std::atomic<std::uint8_t>>& volume() const { return volume_; }
  const std::string& host_name() const { return host_name_; }

  // The fields of the "inputs" event for a grant, a choice and the host's support.
  static nlohmann::json inputs_fields(const Rights& rights, bool host);

private:
  struct Rewind {
    std::uint8_t flags = 0;
    std::uint8_t clip_seconds = 0;
    std::uint32_t epoch = 0;
    std::uint64_t earliest_us = 0, newest_us = 0, floor_us = 0;
    std::chrono::steady_clock::time_point received_at;
  };
  struct ReadyClip {
    std::array<std::uint8_t, 16> clip_id{};
    std::uint32_t duration_ms = 0;
  };
  struct Report {
    Rights rights;
    std::uint8_t host = 2; // 2: nothing reported yet
  };

  void send(std::uint16_t type, std::span<const std::uint8_t> bytes);
  // Emits "inputs" when the grant, the choice or the host's support changed since the last
  // one; the first report of a stream is always made.
  void report_inputs();
  void refresh() const;
  void receive_rights(std::span<const std::uint8_t> payload);
  void receive_rewind(std::span<const std::uint8_t> payload);
  void receive_clip_status(std::span<const std::uint8_t> payload);
  std::shared_ptr<ClipHttp> clip_http() const;
  std::optional<ReadyClip> ready_clip() const;
  struct ClipSource {
    ReadyClip ready;
    std::shared_ptr<ClipHttp> http;
  };
  // The ready clip with the client that fetches it; without a client the user is told, and
  // there is nothing to fetch.
  std::optional<ClipSource> clip_source();
  bool host_reports_rights() const;
  // Has the host let go of its copy of a clip (32 lower-case hex digits) on a thread of its
  // own, after forget_ready.
  void drop_host_copy(const std::string& id);
  // Forgets the clip when it is the ready one: the host no longer has it.
  void forget_ready(const std::string& id);
  // Whether the editor was handed that clip and has not taken it over yet.
  bool in_editor(const std::string& id) const;

  // Fixed at creation.
  const std::string host_name_;
  const ClipsDir clips_;
  std::optional<EditorLink> editor_; // clones share its waiting lines
  const std::shared_ptr<std::atomic<std::uint8_t>> volume_;
  const PostTools refresh_tools_;
  const SendEvent emit_event_;
  const ShownHostUs shown_host_us_;
  const HostNowUs host_now_us_;

  // The state lock; never held while a callback runs.
  mutable std::mutex state_mutex_;
  std::optional<Rewind> rewind_;
  std::vector<kp_coach::tools::ClipEvent> clip_events_;
  std::optional<ReadyClip> ready_clip_;
  std::vector<std::string> in_editor_; // clips handed to the editor, not yet taken over
  bool pending_ = false;
  std::uint16_t pending_id_ = 0;
  std::uint16_t last_request_id_ = 0;
  bool rights_received_ = false;
  std::uint8_t granted_ = kind::all;
  std::uint8_t own_off_ = 0;
  Report last_report_;

  // Held while the sender runs, so the sender must not call back in.
  mutable std::mutex sender_mutex_;
  SendMessage sender_;

  mutable std::mutex clip_http_mutex_;
  std::shared_ptr<ClipHttp> clip_http_;

  std::atomic<std::uint32_t> host_caps_{0};
  std::atomic<bool> fullscreen_{false}; // read by the editor thread
};

} // namespace kestrove_player::session_tools
