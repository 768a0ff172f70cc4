#pragma once
// A viewer's WebSocket session as the upgrade handler leaves it, over a loopback server of its
// own, with the browser's end beside it: a plain TCP client whose reader keeps every frame the
// session writes, and the media messages they carry taken apart.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/http_server.h"
#include "testing/ws_tls_client.h"
#include "viewer_record/viewer_ws_session.h"

namespace viewer_test {

using ws_frame_t = test::ws_frame_t;

// One media message: type, flags, time stamp, the input marker when flagged, then the payload.
struct media_message_t {
  std::uint8_t type = 0;
  bool key = false;
  std::uint64_t time_us = 0;
  std::optional<std::uint32_t> input_seq;
  std::string payload;
};
std::optional<media_message_t> parse_media(const std::string& bytes);

class ws_loopback_t {
public:
  // The session is made, not started; the browser has sent its upgrade request.
  ws_loopback_t();
  ~ws_loopback_t();
  ws_loopback_t(const ws_loopback_t&) = delete;
  ws_loopback_t& operator=(const ws_loopback_t&) = delete;

  const std::shared_ptr<webrtc_viewer::ws_session_t>& session() const { return session_; }
  // Writes the upgrade reply; true once the browser has it and the session is open.
  bool start();
  // Ends the browser's TCP stream without a close frame.
  void hang_up();

  // Waits until the frames seen so far satisfy done; false when they do not within the wait.
  bool wait_for(const std::function<bool(const std::vector<ws_frame_t>&)>& done,
                std::chrono::milliseconds wait = std::chrono::seconds{10});
  // Waits for at least count binary frames and gives the media messages of all of them.
  std::vector<media_message_t> media(std::size_t count,
                                     std::chrono::milliseconds wait = std::chrono::seconds{10});
  std::vector<ws_frame_t> frames();
  // The stream ended (the session shut the connection down).
  bool ended();
  int keyframe_requests() const;

private:
  void read_loop();

  std::unique_ptr<http_server::server_t> server_;
  std::thread server_thread_;
  std::shared_ptr<webrtc_viewer::ws_session_t> session_;
  int fd_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string inbox_;
  std::vector<ws_frame_t> frames_; // under mutex_
  bool head_seen_ = false;         // under mutex_
  bool ended_ = false;             // under mutex_
  std::shared_ptr<std::atomic<int>> keyframes_ = std::make_shared<std::atomic<int>>(0);
};

} // namespace viewer_test
