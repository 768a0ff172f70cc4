#pragma once
// One viewer's stream over a WebSocket: the browser fallback and the WebTransport sidecar's
// back-connection alike. After the upgrade reply it writes one binary frame per media message
// from one queue, in order, with a limit per kind so that a browser that falls behind loses
// video up to the next key frame instead of growing the queue; it answers pings and hands every
// complete binary message of the browser to on_message. Every step runs on the connection's
// strand; the public operations may be called from any thread and only post.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/http_server.h"

namespace webrtc_viewer {

class ws_session_t : public std::enable_shared_from_this<ws_session_t> {
public:
  // Which count a queued frame holds.
  enum kind_e : std::int32_t {
    kind_video = 0,
    kind_audio = 1,
    kind_pong = 2,
    kind_control = 3,
    kind_bulk = 4,
  };

  struct outgoing_t {
    std::shared_ptr<const std::string> frame; // one complete encoded frame
    std::int32_t kind = kind_video;
  };

  using keyframe_hook_t = std::function<void()>;
  // The payload is valid only during the call.
  using message_hook_t = std::function<void(std::string_view payload)>;

  ws_session_t(std::unique_ptr<http_server::upgraded_t> stream, keyframe_hook_t on_keyframe,
               message_hook_t on_message);
  ~ws_session_t();
  ws_session_t(const ws_session_t&) = delete;
  ws_session_t& operator=(const ws_session_t&) = delete;

  // Writes the upgrade reply, then opens the session and starts reading. Once.
  void start(std::string reply);
  // A video frame or configuration message; configuration messages go as key.
  void send_video(std::string message, bool keyframe);
  void send_audio(std::string message);
  void send_control(std::string message);
  void send_bulk(std::string message);
  // One empty close frame, then the connection ends.
  void close();

  // The upgrade reply has been written.
  bool is_open() const { return open_.load(); }
  // Never cleared once set.
  bool is_closed() const { return closed_.load(); }
  // How many times non-key video began to be dropped for a full queue.
  std::int32_t drop_episodes() const { return drop_episodes_.load(); }

private:
  void post(std::function<void(ws_session_t&)> step);
  void on_reply_written(bool ok);
  void read_next();
  void on_read(bool ok, std::string bytes);
  void write_next();
  void on_written(bool ok);
  void admit_video(std::string message, bool keyframe);
  void admit_audio(std::string message);
  void admit_control(std::string message);
  void admit_bulk(std::string message);
  void enqueue(std::string message, bool is_video);
  void queue_frame(std::shared_ptr<const std::string> frame, std::int32_t kind);
  void do_close();
  void write_close_frame();
  void stalled_reader();
  void shutdown();

  std::unique_ptr<http_server::upgraded_t> stream_;
  keyframe_hook_t on_keyframe_;
  message_hook_t on_message_;
  std::string inbox_;
  std::deque<outgoing_t> outgoing_;
  // One entry per queued video frame, in queue order: whether it is a key frame or a
  // configuration message, which have a bound of their own.
  std::deque<bool> video_keys_;
  std::int32_t video_queued_ = 0;
  std::int32_t key_queued_ = 0;
  std::int32_t audio_queued_ = 0;
  std::int32_t control_queued_ = 0;
  std::int32_t bulk_queued_ = 0;
  bool pong_queued_ = false;
  bool writing_ = false; // the reply, a queued frame or the close frame is being written
  bool awaiting_keyframe_ = false;
  bool close_pending_ = false; // a close waits for the write in flight
  bool shut_ = false;          // the connection has been ended
  std::atomic<std::int32_t> drop_episodes_{0};
  std::atomic<bool> open_{false};
  std::atomic<bool> closed_{false};
};

} // namespace webrtc_viewer
