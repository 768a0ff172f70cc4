#pragma once
// The data channel's inside, made by the peer connection when the browser opens a channel.

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "viewer_rtc/rtc_peer.h"

namespace viewer_rtc {

struct data_channel_t::impl_t {
  GstWebRTCDataChannel* channel = nullptr; // owned reference
  std::string label;
  std::mutex mutex; // guards on_message
  std::function<void(std::span<const std::uint8_t>, bool)> on_message;

  ~impl_t();
  // Connects the channel's message signals; they hold the impl weakly.
  static std::shared_ptr<impl_t> make(GstWebRTCDataChannel* channel);
};

} // namespace viewer_rtc
