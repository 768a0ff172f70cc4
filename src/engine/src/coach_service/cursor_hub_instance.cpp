// The process-wide hub, apart from the hub itself so that programs with a source of their own
// leave the platform's out.

#include "coach_service/cursor_hub.h"

namespace cursor_channel {

hub_t& hub() {
  static hub_t instance{platf::cursor_source(), std::chrono::milliseconds{8}};
  return instance;
}

} // namespace cursor_channel
