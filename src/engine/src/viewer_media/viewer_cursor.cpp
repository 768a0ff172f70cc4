// The viewer's side of the cursor channel: the sender is made once the page has the cursor
// bit, and until then the viewer counts as a member of its encode's link that does not draw,
// so that the host keeps painting the cursor into that picture.
#include "viewer_media/viewer_cursor.h"

#include <chrono>
#include <utility>
#include <vector>

#include "coach/cursor_wire.h"
#include "coach_service/cursor_hub.h"
#include "coach_service/cursor_sender.h"
#include "guest/tallowfen_caps.h"
#include "guest_input/guest_input_control.h"
#include "guest_input/guest_input_messages.h"
#include "input/input.h"
#include "video/video_capture_source.h"
#include "viewer_media/viewer_gates.h"
#include "viewer_media/viewer_host_messages.h"
#include "viewer_media/viewer_share.h"
#include "viewer_record/viewer_record.h"

namespace webrtc_viewer {

namespace {

using bytes_view_t = std::span<const std::uint8_t>;

cursor_channel::hub_t& hub_of(const input_part_t& input) {
  return input.cursor_hub ? *input.cursor_hub : cursor_channel::hub();
}

void send_cursor_message(viewer_t& viewer, std::uint16_t code,
                         const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> message;
  message.reserve(payload.size() + 1);
  message.push_back(code == cursor_channel::message_type::shape
                        ? guest_input::CURSOR_SHAPE_MESSAGE
                        : guest_input::CURSOR_STATE_MESSAGE);
  message.insert(message.end(), payload.begin(), payload.end());
  send_host_message(viewer, message);
}

// On the hub's thread. The sender is made before the subscription and outlives it.
void on_sample(input_part_t& input_part, const cursor_channel::sample_t& sample) {
  std::shared_ptr<input::input_t> input;
  {
    std::lock_guard lg{input_part.lock};
    input = input_part.input;
  }
  const std::uint32_t input_seq = input ? input::injected_seq(input, sample.time).value_or(0) : 0;
  const bool hidden = !app_gate_open().load() || share_window_unavailable();
  input_part.cursor_sender->update(sample, input_seq, video::display_cursor.load(), hidden);
}

// Under cursor_lock.
void start_sender(viewer_t& viewer) {
  auto& hub = hub_of(viewer.input);
  if ((viewer.input.caps.load() & tallowfen::cap_cursor) == 0 || viewer.input.cursor_sender ||
      viewer.input.cursor_ended || !hub.available()) {
    return;
  }
  // The sender enters the link itself.
  if (viewer.input.cursor_link) {
    viewer.input.cursor_link->remove_member(&viewer);
  }
  viewer.input.cursor_sender = std::make_unique<cursor_channel::sender_t>(
      viewer.input.cursor_link,
      [v = &viewer](std::uint16_t code, std::vector<std::uint8_t> payload) {
        send_cursor_message(*v, code, payload);
      });
  // The viewer outlives the subscription: it is dropped at the viewer's end, and the field
  // comes last in the viewer so that its destruction goes first.
  viewer.input.cursor_subscription = hub.subscribe(
      [v = &viewer](const cursor_channel::sample_t& sample) { on_sample(v->input, sample); });
}

} // namespace

void handle_cursor_message(viewer_t& viewer, bytes_view_t bytes) {
  if (bytes.empty()) {
    return;
  }
  std::lock_guard lg{viewer.input.cursor_lock};
  switch (bytes[0]) {
  case guest_input::CURSOR_SHAPE_REQUEST_MESSAGE:
    if (viewer.input.cursor_sender) {
      if (const auto id = cursor_channel::parse_shape_request(bytes.subspan(1))) {
        viewer.input.cursor_sender->request_shape(*id, std::chrono::steady_clock::now());
      }
    }
    return;
  case guest_input::CURSOR_MODE_MESSAGE:
    if (viewer.input.cursor_sender) {
      if (const auto draws = cursor_channel::parse_mode(bytes.subspan(1))) {
        viewer.input.cursor_sender->set_mode(*draws);
      }
    }
    return;
  case guest_input::CAPABILITIES_MESSAGE:
    if (const auto word = guest_input::parse_capabilities(bytes)) {
      viewer.input.caps.store(tallowfen::negotiate(*word).agreed);
      start_sender(viewer);
    }
    return;
  default:
    return;
  }
}

void set_cursor_link(viewer_t& viewer, std::shared_ptr<cursor_channel::link_t> link) {
  std::lock_guard lg{viewer.input.cursor_lock};
  if (viewer.input.cursor_link && !viewer.input.cursor_sender) {
    viewer.input.cursor_link->remove_member(&viewer);
  }
  viewer.input.cursor_link = std::move(link);
  if (viewer.input.cursor_sender) {
    viewer.input.cursor_sender->set_link(viewer.input.cursor_link);
  } else if (viewer.input.cursor_link) {
    viewer.input.cursor_link->set_member(&viewer, false);
  }
}

void end_cursor(input_part_t& input) {
  std::unique_ptr<cursor_channel::hub_t::subscription_t> ending;
  {
    std::lock_guard lg{input.cursor_lock};
    ending = std::move(input.cursor_subscription);
    input.cursor_ended = true;
  }
  // Waits out a sample being delivered, whose sends do not take cursor_lock.
  ending.reset();
}

} // namespace webrtc_viewer
