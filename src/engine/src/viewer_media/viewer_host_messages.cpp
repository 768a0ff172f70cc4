// The one way every host message reaches a viewer's page, the control state, and the thread
// that carries its gamepads' feedback.
#include "viewer_media/viewer_host_messages.h"

#include <chrono>
#include <exception>
#include <string_view>

#include "core/logging.h"
#include "core/thread_name.h"
#include "core/thread_safe.h"
#include "guest_input/guest_input_control.h"
#include "guest_input/guest_input_feedback.h"
#include "input/input_confinement.h"
#include "net/webrtc_transport_media.h"
#include "platform/input_interface.h"
#include "viewer_media/viewer_gates.h"
#include "viewer_record/viewer_ws_session.h"
#include "viewer_record/viewer_record.h"

namespace webrtc_viewer {

namespace {

using namespace std::chrono_literals;

// The page's ordered channel for what must arrive: host messages go there, never on the
// channel that may drop.
constexpr auto host_message_label = "input-reliable";
// How long the feedback thread waits for a message before it retries its backlog.
constexpr auto feedback_wait = 50ms;

std::shared_ptr<viewer_rtc::data_channel_t> host_message_channel(input_part_t& input) {
  std::lock_guard lg{input.lock};
  for (const auto& channel : input.channels) {
    if (channel && channel->label() == host_message_label) {
      return channel;
    }
  }
  return nullptr;
}

} // namespace

bool send_host_message(viewer_t& viewer, std::span<const std::uint8_t> bytes) {
  if (viewer.supervision.ws) {
    // Posted: the session's strand queues it behind what is already waiting, in order.
    viewer.supervision.ws->send_control(webrtc_transport::media_message(
        webrtc_transport::message_e::host_message, 0, false,
        std::string_view{reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
    return true;
  }
  const auto channel = host_message_channel(viewer.input);
  if (!channel) {
    return false;
  }
  // Sent outside the viewer's lock: the stack may take its own locks, and the data-channel
  // callbacks that take the viewer's lock run under them.
  try {
    switch (channel->send(bytes)) {
    case viewer_rtc::data_channel_t::send_e::sent_at_once:
    case viewer_rtc::data_channel_t::send_e::queued:
      return true;
    case viewer_rtc::data_channel_t::send_e::too_large:
      TF_LOG(debug) << log_prefix(viewer.guest) << ": host message failed: " << bytes.size()
                    << " bytes is more than a data channel message carries";
      return false;
    case viewer_rtc::data_channel_t::send_e::closed:
      return false; // not open yet, or gone: the callers retry where it matters
    }
  } catch (const std::exception& error) {
    TF_LOG(debug) << log_prefix(viewer.guest) << ": host message failed: " << error.what();
  }
  return false;
}

void send_control_state(viewer_t& viewer, bool force) {
  std::shared_ptr<input::input_t> input;
  {
    std::lock_guard lg{viewer.input.lock};
    input = viewer.input.input;
  }
  if (!input) {
    return;
  }
  const auto state = input::guest_control_state(*input);
  // While the app gate holds guests back the page shows them paused, unless the shared source
  // is not even known, which it must show instead.
  const std::uint8_t reason =
      state.reason == input::control_reason::source_unknown || app_gate_open().load()
          ? state.reason
          : input::control_reason::paused;
  const auto flags =
      static_cast<std::uint8_t>((state.pointer_inside ? guest_input::CONTROL_POINTER_INSIDE : 0) |
                                (state.blocked ? guest_input::CONTROL_BLOCKED : 0) |
                                (state.bounds_known ? guest_input::CONTROL_BOUNDS_KNOWN : 0));
  auto message = guest_input::encode_control_state(
      flags, reason, viewer.input.sync_token.load(), state.generation, state.pointer_x,
      state.pointer_y, state.bounds_width, state.bounds_height);

  // One mutex over compare and send, so a forced send and the feedback thread's never cross.
  std::lock_guard lg{viewer.input.control_state_mutex};
  if (!force && message == viewer.input.last_control_state) {
    return;
  }
  if (send_host_message(viewer, message)) {
    viewer.input.last_control_state = std::move(message);
  }
}

void feedback_send_loop(const std::shared_ptr<viewer_t>& viewer) {
  platf::set_thread_name("webrtc::feedback");
  auto queue = viewer->media.mail->queue<platf::gamepad_feedback_msg_t>(mail::gamepad_feedback);
  guest_input::feedback_backlog_t backlog;
  const auto send = [&viewer](const guest_input::bytes_t& message) {
    return send_host_message(*viewer, message);
  };
  while (queue->running()) {
    if (auto message = queue->pop(feedback_wait)) {
      backlog.add(guest_input::encode_feedback(*message));
      while (auto more = queue->pop(0ms)) {
        backlog.add(guest_input::encode_feedback(*more));
      }
    }
    backlog.flush(send);
    if (viewer->input.input_synced.load()) {
      send_control_state(*viewer, false);
    }
  }
}

} // namespace webrtc_viewer
