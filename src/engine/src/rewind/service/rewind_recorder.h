#pragma once
// The recorder: makes the running renditions and the sound recorder match what the
// settings, the viewers, the lease, the memory budget and the capture readiness want.

#include "rewind/rewind_choose.h"

namespace rewind_track {

struct service_t;

// The memory decision for the service's current state; under the service mutex.
choice_t choose(const service_t& s);

// Takes the recorder mutex, then the service mutex; starts and stops recording threads
// with the service mutex released. A thread that cannot start throws std::system_error.
void reconcile_recorder();

} // namespace rewind_track
