#pragma once
// The stream's input target: the window's input session hands its events and input-sequence
// markers to the connection's input stream, which queues them for the input sender.

#include <memory>

#include "gs_input/stream.h"
#include "kp_window/input_target.h"

namespace kestrove_player::live {

class GsInput final : public input::InputTarget {
public:
  explicit GsInput(std::shared_ptr<gs_input::stream::InputStream> stream) : stream_(std::move(stream)) {}
  // A refused event (full queue, a kind the host cannot take) is the input stream's to warn of.
  void send(gs_input::stream::InputEvent event) override {
    if (stream_) (void)stream_->send(std::move(event));
  }
  void mark(std::uint32_t number) override {
    if (stream_) (void)stream_->send_input_seq_marker(number);
  }

private:
  std::shared_ptr<gs_input::stream::InputStream> stream_;
};

} // namespace kestrove_player::live
