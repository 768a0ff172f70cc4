#pragma once
// The data channel's inside, made by the peer connection when the browser opens a channel.

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "viewer_rtc/rtc_peer.h"

namespace viewer_rtc {

// The closes a connection's channels asked for that have not run yet. The connection waits for
// them as it ends, so that none runs, or holds the stack's objects, past its end.
struct pending_closes_t {
  std::mutex mutex;
  std::condition_variable done;
  int running = 0; // under mutex

  void started();
  void ended();
  void wait(std::chrono::milliseconds limit);
};

struct data_channel_t::impl_t {
  GstWebRTCDataChannel* channel = nullptr; // owned reference
  GWeakRef webrtc; // the element that made the channel, where a close is run
  std::shared_ptr<pending_closes_t> closes; // the connection's
  std::atomic<bool> closing{false}; // closed by us: sends stop at once, before the stack's close
  std::string label;
  std::mutex mutex; // guards on_message
  std::function<void(std::span<const std::uint8_t>, bool)> on_message;

  impl_t();
  ~impl_t();
  impl_t(const impl_t&) = delete;
  impl_t& operator=(const impl_t&) = delete;
  // Connects the channel's message signals; they hold the impl weakly.
  static std::shared_ptr<impl_t> make(GstWebRTCDataChannel* channel, GstElement* webrtc,
                                      std::shared_ptr<pending_closes_t> closes);
};

} // namespace viewer_rtc
