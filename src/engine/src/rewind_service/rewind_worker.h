#pragma once
// The service's worker thread "rewind::service": a tick every 25 ms under the service mutex,
// the recorder reconciled every eighth tick.

#include <cstdint>
#include <stop_token>

#include "rewind_service/rewind_service_state.h"

namespace rewind_track {

// One tick's own steps, under the service mutex, at the host time now.
void tick_locked(service_t& s, std::uint64_t now, callbacks_t& callbacks);

// Takes the service mutex itself: locks the memory of each recording rendition's next chunk
// ahead of its key frame, the locking itself done without the mutex, so neither the
// recording threads nor anyone else waits for the kernel to pin the pages.
void lock_spares(service_t& s);

// The thread's body; returns once a stop is requested.
void run_worker(std::stop_token stop);

} // namespace rewind_track
