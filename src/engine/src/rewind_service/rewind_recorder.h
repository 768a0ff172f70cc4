#pragma once
// The recorder: makes the running renditions and the sound recorder match what the
// settings, the viewers, the lease, the memory budget and the capture readiness want.

#include <array>
#include <cstddef>
#include <cstdint>

#include "rewind/rewind_choose.h"

namespace rewind_track {

struct service_t;

// The memory decision for the service's current state; under the service mutex.
choice_t choose(const service_t& s);

// What the encoder sessions allow: the renditions that should run, given who else uses
// sessions. yielded and yield_asked are the service's, updated in place.
struct session_inputs_t {
  bool counted = false;   // a session counter is installed and the limit is above 0
  std::size_t limit = 0;  // webrtc_max_encoder_sessions
  std::size_t used = 0;   // sessions of live viewers
  bool can_run = false;   // recording is wanted and affordable and capture is ready
  std::array<bool, 2> runs{false, false};
  std::array<std::int32_t, 2> heights{0, 0}; // of the plan's renditions
};
std::array<bool, 2> place_sessions(const session_inputs_t& in, bool (&yielded)[2],
                                   bool (&yield_asked)[2]);

// A rendition restarted for a plan change begins a new size generation, unless both restart
// at once or nothing of rendition 0 has been recorded.
bool restart_begins_generation(int r, const std::array<bool, 2>& restart,
                               bool rendition0_recorded);

// Takes the recorder mutex, then the service mutex; starts and stops recording threads
// with the service mutex released. A thread that cannot start throws std::system_error.
void reconcile_recorder();

} // namespace rewind_track
