// A browser viewer's side of a peer connection for the benchmarks: GStreamer's webrtcbin
// offering receive-only H.264 video, its ICE on loopback only, counting the frames whose last
// packet (the RTP marker) it received and decrypted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace bench {

class viewer_peer_t {
public:
  viewer_peer_t();
  ~viewer_peer_t();
  viewer_peer_t(const viewer_peer_t&) = delete;
  viewer_peer_t& operator=(const viewer_peer_t&) = delete;

  // The offer with every candidate gathered; none when webrtcbin made none.
  std::optional<std::string> offer();
  bool take_answer(const std::string& sdp);

  std::uint64_t frames() const;
  // Until frames() reaches count; false when the time ran out first.
  bool wait_frames(std::uint64_t count, std::chrono::milliseconds timeout) const;

  // One frame's last packet came; called on the stack's thread.
  void count_marker();

private:
  static void on_pad(GstElement* webrtc, GstPad* pad, void* self);

  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::uint64_t frames_ = 0;
};

} // namespace bench
