#pragma once
// Gamepad feedback for browser viewers (rumble, trigger rumble, lights, adaptive triggers,
// motion reporting), and the backlog that holds it while the data channel is full: only the
// newest message per kind and controller waits, so a slow channel never replays stale
// rumble.

#include <cstddef>
#include <deque>
#include <functional>

#include "guest_input/guest_input_messages.h"

namespace platf {
struct gamepad_feedback_msg_t;
}

namespace guest_input {

// Empty for a feedback kind the codec does not know.
bytes_t encode_feedback(const platf::gamepad_feedback_msg_t& message);

class feedback_backlog_t {
public:
  using send_t = std::function<bool(const bytes_t&)>;

  // Replaces any waiting message of the same kind and controller (and motion type, for
  // motion-state messages); messages shorter than 2 bytes are dropped.
  void add(bytes_t message);
  // Sends from the front until the sender refuses; the refused message stays first.
  // Returns the number sent.
  std::size_t flush(const send_t& send);
  bool empty() const { return waiting_.empty(); }
  std::size_t size() const { return waiting_.size(); }

private:
  std::deque<bytes_t> waiting_;
};

} // namespace guest_input
