#pragma once
// Rewind recording: what the engine's entry needs of it.

namespace rewind_track {
void serve_coach();
} // namespace rewind_track
