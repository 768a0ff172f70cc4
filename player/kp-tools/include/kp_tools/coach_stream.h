#pragma once
// The coach overlay of one stream as the window, the input session and the connection
// listener share it: the client, the repaint wake-up and the host frame it is drawn over.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "kp_coach/client.h"

namespace kestrove_player::coach {

struct CoachStats {
  // Received.
  std::atomic<std::uint64_t> rosters{0}, pointer_messages{0}, others_pointers{0}, inks{0}, ink_points{0},
      pings{0}, clears{0};
  // Sent.
  std::atomic<std::uint64_t> sent_pointers{0}, sent_inks{0}, sent_ink_points{0}, sent_modes{0},
      sent_requests{0}, refused_sends{0};
};

// The host time stamp of the video frame on screen; the presenter keeps it current and the
// input code sends it with the user's marks.
struct ShownFrame {
  std::atomic<std::uint64_t> stamp{0};
};

// Shows an image over the video (4-byte pixels blue, green, red, alpha, premultiplied, row by
// row, width × height), or removes it when given no pixels.
using Overlay = std::function<void(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height)>;

struct CoachStream {
  std::shared_ptr<kp_coach::client::Client> client;
  std::shared_ptr<ShownFrame> shown_frame = std::make_shared<ShownFrame>();
  Overlay overlay; // none when the presenter cannot show one
  std::atomic<bool> wake_pending{false}; // set with a wake-up, cleared by the coach view's repaint
  std::function<void()> wake_callback;   // makes the window repaint the coach view
  std::atomic<std::int32_t> frame_width{0}, frame_height{0};
  std::atomic<bool> fill{false};

  // Asks for one repaint: only the call that sets the flag runs the callback.
  void wake() {
    if (!wake_pending.exchange(true) && wake_callback) wake_callback();
  }
};

} // namespace kestrove_player::coach
