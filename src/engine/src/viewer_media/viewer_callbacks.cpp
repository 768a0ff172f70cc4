// The coach's and the rewind recorder's ways to one browser viewer.
#include "viewer_media/viewer_callbacks.h"

#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "budget/frame_timing.h"
#include "coach/coach_wire.h"
#include "core/logging.h"
#include "core/thread_safe.h"
#include "input/input.h"
#include "net/webrtc_transport_media.h"
#include "viewer_media/viewer_gates.h"
#include "viewer_media/viewer_host_messages.h"
#include "viewer_record/viewer_ws_session.h"
#include "viewer_record/viewer_record.h"

namespace webrtc_viewer {

namespace {

// Unreliable coach messages go where a late one is dropped rather than waited for.
constexpr std::string_view coach_fast_label = "input-fast";
constexpr std::string_view coach_reliable_label = "input-reliable";

std::shared_ptr<viewer_rtc::data_channel_t> open_callback_channel(input_part_t& input,
                                                                  std::string_view label) {
  std::lock_guard lg{input.lock};
  return input.open_channel(label);
}

// True when the fast channel took the message.
bool send_coach_fast(viewer_t& viewer, std::span<const std::uint8_t> message) {
  const auto channel = open_callback_channel(viewer.input, coach_fast_label);
  if (!channel) {
    return false;
  }
  try {
    const auto sent = channel->send(message);
    return sent == viewer_rtc::data_channel_t::send_e::sent_at_once ||
           sent == viewer_rtc::data_channel_t::send_e::queued;
  } catch (const std::exception& error) {
    TF_LOG(debug) << log_prefix(viewer.guest) << ": fast coach message failed: " << error.what();
  }
  return false;
}

bool send_rewind_bulk(viewer_t& viewer, std::span<const std::uint8_t> bytes) {
  if (viewer.supervision.ws) {
    // Taken whatever the session's bulk limit then makes of it.
    viewer.supervision.ws->send_bulk(webrtc_transport::media_message(
        webrtc_transport::message_e::rewind_message, 0, false,
        std::string_view{reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
    return true;
  }
  std::shared_ptr<viewer_rtc::data_channel_t> channel;
  {
    std::lock_guard lg{viewer.input.lock};
    channel = viewer.input.rewind_channel;
  }
  if (!channel || !channel->is_open()) {
    return false;
  }
  try {
    // Handed over means sent at once, nothing of the channel's waiting before it.
    return channel->send(bytes) == viewer_rtc::data_channel_t::send_e::sent_at_once;
  } catch (const std::exception& error) {
    TF_LOG(debug) << log_prefix(viewer.guest) << ": rewind data failed: " << error.what();
  }
  return false;
}

void change_rewind_mode(viewer_t& viewer, rewind_track::mode_e mode) {
  const bool rewinding = mode != rewind_track::mode_e::live;
  std::lock_guard lg{viewer.input.lock};
  if (viewer.input.rewinding.exchange(rewinding) == rewinding) {
    return;
  }
  // Back to live, a hidden page's video stays paused.
  viewer.media.controls->paused.store(rewinding || viewer.input.hidden.load() ? 1 : 0);
  // The guest cannot drive the host while it watches the past.
  if (viewer.input.input) {
    input::set_permissions(viewer.input.input, rewinding ? 0 : viewer.input.granted_mask.load());
  }
}

std::pair<std::uint64_t, std::uint32_t> rewind_clock_origin(const media_part_t& media) {
  const auto origin_us = frame_timing::host_us(media.media_epoch);
  const auto rtp = media.pc ? media.pc->video_rtp_origin() : 0;
  return {origin_us, rtp};
}

} // namespace

std::uint8_t coach_page_code(std::uint16_t type) {
  switch (type) {
  case coach::message_type::roster:
    return 0x90;
  case coach::message_type::pointers:
    return 0x91;
  case coach::message_type::ink_relay:
    return 0x92;
  case coach::message_type::clear:
    return 0x93;
  default:
    return 0;
  }
}

void coach_send(viewer_t& viewer, std::uint16_t type, bool reliable,
                std::span<const std::uint8_t> payload) {
  const auto code = coach_page_code(type);
  if (code == 0) {
    return;
  }
  std::vector<std::uint8_t> message;
  message.reserve(payload.size() + 1);
  message.push_back(code);
  message.insert(message.end(), payload.begin(), payload.end());
  // A session has no lossy lane: every coach message goes as a host message.
  if (reliable || viewer.supervision.ws || !send_coach_fast(viewer, message)) {
    send_host_message(viewer, message);
  }
}

std::uint64_t coach_backlog(input_part_t& input) {
  const auto channel = open_callback_channel(input, coach_reliable_label);
  return channel ? channel->buffered_amount() : 0;
}

bool begin_coach(viewer_t& viewer, const guest_session::guest_t& guest) {
  auto* held = &viewer;
  return viewer.guest.coach_member.begin(
      coach_identity(viewer, guest),
      viewer.media.mail->event<input::touch_port_t>(mail::coach_view),
      [held](std::uint16_t type, bool reliable, const std::vector<std::uint8_t>& bytes) {
        coach_send(*held, type, reliable, bytes);
      },
      [held]() -> std::size_t { return static_cast<std::size_t>(coach_backlog(held->input)); });
}

rewind_track::viewer_sink_t rewind_sink(const std::shared_ptr<viewer_t>& viewer) {
  const std::weak_ptr<viewer_t> weak{viewer};
  rewind_track::viewer_sink_t sink;
  sink.message = [weak](const std::vector<std::uint8_t>& bytes) {
    if (const auto held = weak.lock()) {
      send_host_message(*held, bytes);
    }
  };
  sink.media = [weak](std::span<const std::uint8_t> bytes) {
    const auto held = weak.lock();
    return held && send_rewind_bulk(*held, bytes);
  };
  sink.mode_changed = [weak](rewind_track::mode_e mode) {
    if (const auto held = weak.lock()) {
      change_rewind_mode(*held, mode);
    }
  };
  sink.bitrate_kbps = [weak] {
    const auto held = weak.lock();
    return held && held->media.bitrate_kbps ? held->media.bitrate_kbps->load() : 0;
  };
  sink.live_clock = [weak]() -> std::pair<std::uint64_t, std::uint32_t> {
    const auto held = weak.lock();
    return held ? rewind_clock_origin(held->media) : std::pair<std::uint64_t, std::uint32_t>{0, 0};
  };
  return sink;
}

} // namespace webrtc_viewer
