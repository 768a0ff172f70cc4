#pragma once
// A browser viewer's input part: what the page sends and what it is allowed to do. The part
// owns its locks and its thread:
// - `lock` guards the data channels, the input context, the translator and rate budget, the
//   page's wishes and view, the rights and the last activity, and the page's keyframe asks;
//   the media and budget code read the page's wishes under it too;
// - `role_lock` guards the role gate, `control_state_mutex` the last control state sent, and
//   `cursor_lock` the cursor channel, each alone;
// - `feedback_thread` sends the gamepads' feedback to the page.
// The atomics are read without a lock, on any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "coach/cursor_channel.h"
#include "coach_service/cursor_hub.h"
#include "coach_service/cursor_sender.h"
#include "guest/guest_permissions.h"
#include "guest_input/guest_input_rate.h"
#include "guest_input/guest_input_translator.h"
#include "guest_input/guest_input_view.h"
#include "platform/view_region.h"
#include "viewer_rtc/rtc_peer.h"

namespace input {
struct input_t;
}

namespace webrtc_viewer {

struct input_part_t {
  // The first open data channel of that label, or null. Under lock.
  std::shared_ptr<viewer_rtc::data_channel_t> open_channel(std::string_view label) const;

  std::shared_ptr<input::input_t> input; // under lock; made with the media
  std::mutex lock;
  std::vector<std::shared_ptr<viewer_rtc::data_channel_t>> channels; // at most two
  std::shared_ptr<viewer_rtc::data_channel_t> rewind_channel;        // "tfrw"
  guest_input::translator_t translator;      // under lock
  guest_input::rate_limiter_t input_limiter; // under lock: one budget for every limited message
  // The last activity reported to the guest registry, so that reports stay sparse.
  std::optional<std::pair<guest_session::activity_e, std::chrono::steady_clock::time_point>>
      last_activity; // under lock
  // When the page last asked for a keyframe, so that its asks are spaced.
  std::optional<std::chrono::steady_clock::time_point> keyframe_asked_at; // under lock

  // Input rights as the supervision loop keeps them; the first value comes with the media.
  std::optional<guest_session::permissions_t> effective; // under lock
  std::atomic<std::uint32_t> granted_mask{0};
  std::atomic<bool> track_activity{false}; // the granted mask is not 0
  std::atomic<bool> rewinding{false};      // the page watches the past: no input reaches the host
  std::atomic<bool> input_synced{false};   // the page asked for control states
  std::atomic<std::uint32_t> sync_token{0};
  std::mutex control_state_mutex;
  std::vector<std::uint8_t> last_control_state; // under control_state_mutex

  // What the page asked for; filled by its input messages, read under lock.
  struct prefs_t {
    bool data_saver = false;
    int max_height = 0;
    int max_fps = 0;
    int max_kbps = 0;
    int goal = 0; // the page's byte: 1 performance, 2 balanced, 3 quality; 0 none
    int picture_height = 0;
    int picture_fps = 0;
    bool overscan = false; // widen view regions by the configured margin
  };
  int viewport_width = 1920; // under lock
  int viewport_height = 1080;
  prefs_t prefs;             // under lock
  std::shared_ptr<platf::view_region_t> view = std::make_shared<platf::view_region_t>();
  std::chrono::steady_clock::time_point view_at{}; // under lock: the last region taken
  std::atomic<guest_input::view_role_e> view_role{guest_input::view_role_e::solo};
  std::atomic<bool> role_changed{false}; // cleared by the supervision loop
  std::mutex role_lock;
  guest_input::role_gate_t role_gate; // under role_lock
  std::atomic<bool> hidden{false};    // the page reported itself hidden
  // What the page says it can do: the tallowfen::cap_* bits.
  std::atomic<std::uint32_t> caps{0};

  // The gamepads' feedback to the page.
  std::jthread feedback_thread;

  // The cursor channel, for a page that draws the host cursor itself. Its samples use the
  // fields above; the viewer ends the subscription before any of them goes.
  std::mutex cursor_lock;
  cursor_channel::hub_t* cursor_hub = nullptr;             // none: the process-wide one
  std::shared_ptr<cursor_channel::link_t> cursor_link;     // under cursor_lock
  std::unique_ptr<cursor_channel::sender_t> cursor_sender; // under cursor_lock; made once
  bool cursor_ended = false; // under cursor_lock: the viewer's end stopped the samples
  std::unique_ptr<cursor_channel::hub_t::subscription_t> cursor_subscription; // under cursor_lock
};

} // namespace webrtc_viewer
