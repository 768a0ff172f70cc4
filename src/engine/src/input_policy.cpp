// The guest policies that decide whether a client's input is held back: the block while
// the engine's own app is in front, host input priority and the blocked system keys. They
// come with guest rights and host input priority; until then nothing is held back.
#include "input_context.h"

namespace input {

bool tallowfen_blocks(const input_t&) {
  return false;
}

bool host_priority_blocks(const input_t&) {
  return false;
}

bool guest_key_blocked(std::uint8_t, bool, bool) {
  return false;
}

} // namespace input
