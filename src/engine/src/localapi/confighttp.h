#pragma once
// The local administration API: what the engine's entry needs of it.

namespace confighttp {
// Runs the server on the calling thread until the process-wide "shutdown" event.
void start();
} // namespace confighttp
