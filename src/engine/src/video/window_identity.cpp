#include "video/window_identity.h"

namespace webrtc_sources {

std::optional<window_state_t> verify_identity(window_state_t state,
                                              const window_identity_t& identity) {
  // An unknown pid or start time proves nothing, so it never counts as a match.
  if (!state.exists || state.pid == 0 || identity.pid == 0 || state.started_us == 0 ||
      identity.started_us == 0 || state.pid != identity.pid ||
      state.started_us != identity.started_us) {
    return std::nullopt;
  }
  return state;
}

} // namespace webrtc_sources
