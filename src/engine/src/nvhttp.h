#pragma once
// The GameStream host service: what the engine's entry needs of it.

namespace nvhttp {
// Runs the server on the calling thread until the process-wide "shutdown" event.
void start();
} // namespace nvhttp
