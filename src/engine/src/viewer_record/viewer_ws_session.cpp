// A viewer's WebSocket session: one queue of encoded frames written one at a time on the
// connection's strand, limits per kind, and the browser's frames read back.
#include "viewer_record/viewer_ws_session.h"

#include <chrono>
#include <utility>

#include "core/logging.h"
#include "net/webrtc_transport.h"

namespace webrtc_viewer {

namespace {

namespace ws = webrtc_transport;

constexpr std::size_t read_size = 2048;
constexpr std::size_t max_payload = 4096;
// Non-key video is let in only below this many waiting video frames.
constexpr std::int32_t video_limit = 2;
// Key frames and configuration messages always pass the video limit, so they need one of
// their own: a browser that reads nothing would otherwise let them grow without end.
constexpr std::int32_t key_limit = 8;
constexpr std::int32_t audio_limit = 25;
constexpr std::int32_t control_limit = 256;
constexpr std::int32_t bulk_limit = 64;
constexpr std::chrono::milliseconds close_wait{1000};

} // namespace

ws_session_t::ws_session_t(std::unique_ptr<http_server::upgraded_t> stream,
                           keyframe_hook_t on_keyframe, message_hook_t on_message)
    : stream_{std::move(stream)}, on_keyframe_{std::move(on_keyframe)}, on_message_{std::move(
                                                                            on_message)} {}

ws_session_t::~ws_session_t() = default;

void ws_session_t::post(std::function<void(ws_session_t&)> step) {
  stream_->post([self = shared_from_this(), step = std::move(step)] { step(*self); });
}

// --- public operations: each only posts ---------------------------------------------------

void ws_session_t::start(std::string reply) {
  post([reply = std::move(reply)](ws_session_t& self) mutable {
    if (self.closed_ || self.writing_ || self.open_) {
      return;
    }
    // The reply counts as the write in flight, so that a close waits for it.
    self.writing_ = true;
    self.stream_->write(
        std::make_shared<const std::string>(std::move(reply)),
        [session = self.shared_from_this()](bool ok) { session->on_reply_written(ok); });
  });
}

void ws_session_t::send_video(std::string message, bool keyframe) {
  post([message = std::move(message), keyframe](ws_session_t& self) mutable {
    self.admit_video(std::move(message), keyframe);
  });
}

void ws_session_t::send_audio(std::string message) {
  post([message = std::move(message)](ws_session_t& self) mutable {
    self.admit_audio(std::move(message));
  });
}

void ws_session_t::send_control(std::string message) {
  post([message = std::move(message)](ws_session_t& self) mutable {
    self.admit_control(std::move(message));
  });
}

void ws_session_t::send_bulk(std::string message) {
  post([message = std::move(message)](ws_session_t& self) mutable {
    self.admit_bulk(std::move(message));
  });
}

void ws_session_t::close() {
  post([](ws_session_t& self) { self.do_close(); });
}

// --- steps on the strand ------------------------------------------------------------------

void ws_session_t::on_reply_written(bool ok) {
  writing_ = false;
  if (!ok) {
    shutdown();
    return;
  }
  open_ = true;
  if (close_pending_) {
    write_close_frame();
    return;
  }
  read_next();
  // Frames queued before the reply was out follow it in their order.
  write_next();
}

void ws_session_t::read_next() {
  if (closed_) {
    return;
  }
  stream_->read_some(read_size, [self = shared_from_this()](bool ok, std::string bytes) {
    self->on_read(ok, std::move(bytes));
  });
}

void ws_session_t::on_read(bool ok, std::string bytes) {
  if (!ok) {
    shutdown();
    return;
  }
  if (closed_) {
    // Closing: what the browser still sends is not looked at.
    return;
  }
  inbox_ += bytes;
  while (true) {
    ws::frame_t frame;
    std::size_t used = 0;
    const int result = ws::parse_client_frame(inbox_, max_payload, frame, used);
    if (result == ws::parse_incomplete) {
      read_next();
      return;
    }
    if (result == ws::parse_error) {
      do_close();
      return;
    }
    if (frame.opcode == static_cast<std::uint8_t>(ws::opcode_e::close)) {
      do_close();
      return;
    }
    inbox_.erase(0, used);
    if (frame.opcode == static_cast<std::uint8_t>(ws::opcode_e::ping)) {
      if (!pong_queued_) {
        pong_queued_ = true;
        queue_frame(std::make_shared<const std::string>(
                        ws::encode_frame(ws::opcode_e::pong, frame.payload)),
                    kind_pong);
        write_next();
      }
    } else if (frame.opcode == static_cast<std::uint8_t>(ws::opcode_e::binary) && frame.final) {
      if (on_message_) {
        on_message_(frame.payload);
      }
    }
    // Text, pongs, continuations and unfinished binary messages are never put together.
  }
}

void ws_session_t::admit_video(std::string message, bool keyframe) {
  if (closed_) {
    return;
  }
  if (keyframe) {
    if (key_queued_ >= key_limit) {
      stalled_reader();
      return;
    }
    awaiting_keyframe_ = false;
  } else if (awaiting_keyframe_) {
    return;
  } else if (video_queued_ >= video_limit) {
    awaiting_keyframe_ = true;
    ++drop_episodes_;
    if (on_keyframe_) {
      on_keyframe_();
    }
    return;
  }
  ++video_queued_;
  if (keyframe) {
    ++key_queued_;
  }
  video_keys_.push_back(keyframe);
  enqueue(std::move(message), true);
}

void ws_session_t::admit_audio(std::string message) {
  if (closed_ || audio_queued_ >= audio_limit) {
    return;
  }
  ++audio_queued_;
  enqueue(std::move(message), false);
}

void ws_session_t::admit_control(std::string message) {
  if (closed_) {
    return;
  }
  if (control_queued_ >= control_limit) {
    stalled_reader();
    return;
  }
  ++control_queued_;
  queue_frame(std::make_shared<const std::string>(ws::encode_frame(ws::opcode_e::binary, message)),
              kind_control);
  write_next();
}

void ws_session_t::admit_bulk(std::string message) {
  if (closed_ || bulk_queued_ >= bulk_limit) {
    return;
  }
  ++bulk_queued_;
  queue_frame(std::make_shared<const std::string>(ws::encode_frame(ws::opcode_e::binary, message)),
              kind_bulk);
  write_next();
}

void ws_session_t::enqueue(std::string message, bool is_video) {
  queue_frame(std::make_shared<const std::string>(ws::encode_frame(ws::opcode_e::binary, message)),
              is_video ? kind_video : kind_audio);
  write_next();
}

void ws_session_t::queue_frame(std::shared_ptr<const std::string> frame, std::int32_t kind) {
  outgoing_.push_back({std::move(frame), kind});
}

void ws_session_t::write_next() {
  if (!open_ || writing_ || outgoing_.empty() || closed_) {
    return;
  }
  writing_ = true;
  // The front stays queued, holding its count, until its write has completed.
  stream_->write(outgoing_.front().frame,
                 [self = shared_from_this()](bool ok) { self->on_written(ok); });
}

void ws_session_t::on_written(bool ok) {
  writing_ = false;
  if (!ok) {
    shutdown();
    return;
  }
  switch (outgoing_.front().kind) {
  case kind_video:
    --video_queued_;
    if (video_keys_.front()) {
      --key_queued_;
    }
    video_keys_.pop_front();
    break;
  case kind_audio:
    --audio_queued_;
    break;
  case kind_pong:
    pong_queued_ = false;
    break;
  case kind_control:
    --control_queued_;
    break;
  case kind_bulk:
    --bulk_queued_;
    break;
  default:
    break;
  }
  outgoing_.pop_front();
  if (close_pending_) {
    write_close_frame();
    return;
  }
  write_next();
}

void ws_session_t::do_close() {
  if (closed_) {
    return;
  }
  if (!open_ && !writing_) {
    // The reply has not begun: a close frame would reach the browser as its HTTP answer.
    shutdown();
    return;
  }
  closed_ = true;
  // A browser that stopped reading would hold the write in flight, and so the close frame and
  // the connection, for good: past this wait the connection ends without them.
  stream_->wait(close_wait, [self = shared_from_this()](bool fired) {
    if (fired) {
      self->shutdown();
    }
  });
  if (writing_) {
    // Written from that write's completion, so that its bytes and the close frame's never mix.
    close_pending_ = true;
    return;
  }
  write_close_frame();
}

void ws_session_t::write_close_frame() {
  close_pending_ = false;
  if (shut_) {
    return;
  }
  writing_ = true;
  stream_->write(std::make_shared<const std::string>(ws::encode_frame(ws::opcode_e::close, {})),
                 [self = shared_from_this()](bool) {
                   self->writing_ = false;
                   self->shutdown();
                 });
}

void ws_session_t::stalled_reader() {
  TF_LOG(warning) << "WebSocket viewer: the browser stopped reading; closing the connection";
  shutdown();
}

void ws_session_t::shutdown() {
  closed_ = true;
  close_pending_ = false;
  if (shut_) {
    return;
  }
  shut_ = true;
  stream_->shutdown();
}

} // namespace webrtc_viewer
