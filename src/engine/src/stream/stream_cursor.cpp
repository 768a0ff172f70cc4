// A session's share of the cursor channel: the link and sender made when the player agreed to
// the channel, the hub subscription that feeds the sender, and the player's mode and shape
// requests.

#include <chrono>
#include <utility>

#include "core/logging.h"
#include "guest/tallowfen_caps.h"
#include "input/input.h"
#include "stream/stream_session.h"
#include "video/video_capture_source.h"

namespace stream::session {

void make_cursor_sender(session_t& session) {
  if (!(session.agreed_caps & tallowfen::cap_cursor) || !cursor_channel::hub().available()) {
    return;
  }
  session.cursor_link = std::make_shared<cursor_channel::link_t>();
  session.cursor_sender = std::make_unique<cursor_channel::sender_t>(
      session.cursor_link, [s = &session](std::uint16_t type, std::vector<std::uint8_t> payload) {
        queue_tallowfen_message(*s, type, std::move(payload));
      });
}

void subscribe_cursor(session_t& session) {
  if (!session.cursor_sender) {
    return;
  }
  // Runs on the hub's thread; the sender, the input context and the session outlive the
  // subscription (end_cursor drops it first).
  session.cursor_subscription =
      cursor_channel::hub().subscribe([s = &session](const cursor_channel::sample_t& sample) {
        const auto input_seq = input::injected_seq(s->input, sample.time).value_or(0);
        s->cursor_sender->update(sample, input_seq, video::display_cursor, s->app_paused.load());
      });
}

void end_cursor(session_t& session) {
  session.cursor_subscription.reset();
  session.cursor_sender.reset();
  session.cursor_link.reset();
}

void cursor_mode(session_t& session, std::span<const std::uint8_t> payload) {
  if (!session.cursor_sender) {
    return;
  }
  const auto draws = cursor_channel::parse_mode(payload);
  if (!draws) {
    TF_LOG(debug) << "Control: invalid cursor mode message (" << payload.size() << " bytes)";
    return;
  }
  session.cursor_sender->set_mode(*draws);
  session.cursor_drawn_by_player = *draws;
}

void cursor_shape_request(session_t& session, std::span<const std::uint8_t> payload) {
  if (!session.cursor_sender) {
    return;
  }
  const auto id = cursor_channel::parse_shape_request(payload);
  if (!id) {
    TF_LOG(debug) << "Control: invalid cursor shape request (" << payload.size() << " bytes)";
    return;
  }
  session.cursor_sender->request_shape(*id, std::chrono::steady_clock::now());
}

} // namespace stream::session
