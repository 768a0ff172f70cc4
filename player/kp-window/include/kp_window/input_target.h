#pragma once
// Where the window's input leaves for the host: the stream's input sender.

#include <cstdint>

#include <gs_input/stream.h>

namespace kestrove_player::input {

class InputTarget {
public:
  virtual ~InputTarget() = default;
  virtual void send(gs_input::stream::InputEvent event) = 0;
  // An input-sequence marker with the number of the last input event sent.
  virtual void mark(std::uint32_t number) = 0;
};

} // namespace kestrove_player::input
